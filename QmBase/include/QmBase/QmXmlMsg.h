/*
 * Reference-counted message holding one XML node, valid exactly when that node is. The protected
 * destructor rules out a direct delete or a stack instance.
 */
#pragma once

#include "QmBase/QmBaseExport.h"
#include "RuDede/DMRefNum.h"
#include "RuDede/DMXmlNode.h"

// A reference-counted message carried by an XML element.
class QMBASE_EXPORT QmXmlMsg : public DM::DMRefNum {
 public:
  QmXmlMsg() = default;
  explicit QmXmlMsg(const DM::DMXmlNode& node) : m_node(node) {}

  QMBASE_EXPORT_INLINE bool IsValid() const { return m_node.IsValid(); }

 protected:
  ~QmXmlMsg() override = default;

  DM::DMXmlNode m_node;
};
