/*
 * Declares a plug-in tool class in the DMBase run-time type scheme. It reports the class name
 * "IPluginTool" and class type 999, and IsClass accepts its own name or any name DMBase accepts.
 */
#pragma once

#include "QmBase/QmBaseExport.h"
#include "RuDede/DMBase.h"

// A plug-in tool; carries its class name and type at run time.
class QMBASE_EXPORT IPluginTool : public DM::DMBase {
 public:
  QMBASE_EXPORT_INLINE static const wchar_t* GetClassName() { return L"IPluginTool"; }
  QMBASE_EXPORT_INLINE static const wchar_t* GetBaseClassName() { return DM::DMBase::GetClassName(); }
  QMBASE_EXPORT_INLINE const wchar_t* V_GetClassName() const override { return GetClassName(); }
  QMBASE_EXPORT_INLINE bool IsClass(const wchar_t* name) const override {
    return NameEquals(name, GetClassName()) || DM::DMBase::IsClass(name);
  }
  QMBASE_EXPORT_INLINE int V_GetClassType() const override { return 999; }
};
