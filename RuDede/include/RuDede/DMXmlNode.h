#pragma once

#include <pugixml.hpp>

#include "RuDede/DMExport.h"

namespace DM {

class DMXmlDocument;

// An element of a DMXmlDocument, or an invalid node. A node is a light
// handle: copying it copies the reference, not the element. It stays usable
// while its document lives and is not reloaded. A document and its nodes are
// used by one thread at a time.
class DM_EXPORT DMXmlNode {
 public:
  DMXmlNode() = default;

  bool IsValid() const;

  // The element's name; empty text for an invalid node.
  const wchar_t* GetName() const;

  // First child element named `name` (any name when null or empty), or an
  // invalid node.
  DMXmlNode FirstChild(const wchar_t* name = nullptr) const;
  // Next sibling element named `name` (any name when null or empty), or an
  // invalid node.
  DMXmlNode NextSibling(const wchar_t* name = nullptr) const;

  // The attribute's value, null when the node is invalid or has no such
  // attribute. The text stays valid while the document lives and is not
  // reloaded (a later SetAttribute of the same attribute may change it).
  const wchar_t* Attribute(const wchar_t* name) const;

  // Sets the attribute's value. An absent attribute is appended after the
  // existing ones when `bAdd` is true; otherwise nothing changes and the
  // result is false. Attributes keep the order in which they were added.
  bool SetAttribute(const wchar_t* name, const wchar_t* value, bool bAdd = true);

  // Inserts a new child element named `name` and returns it. Without a
  // reference node it is appended after the last child (`bAfter` true) or
  // put before the first one; with a reference child of this node it goes
  // right after or before that child. Invalid node on failure.
  DMXmlNode InsertChildNode(const wchar_t* name, const DMXmlNode* ref = nullptr, bool bAfter = true);

  bool operator==(const DMXmlNode& other) const { return m_node == other.m_node; }
  bool operator!=(const DMXmlNode& other) const { return m_node != other.m_node; }

 private:
  friend class DMXmlDocHandle;
  DMXmlNode(pugi::xml_node node, DMXmlDocument* doc) : m_node(node), m_pDoc(doc) {}

  pugi::xml_node m_node;
  DMXmlDocument* m_pDoc = nullptr;
};

}  // namespace DM
