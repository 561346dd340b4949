#pragma once

#include <string>

#include "QmBase/QmBaseExport.h"

// What a report says about the product that sends it.
struct QMBASE_EXPORT ProductData {
  std::wstring m_strProduct;
  std::wstring m_strVersion;
  std::wstring m_strChannel;
};

// Sends usage reports on behalf of one product.
class QMBASE_EXPORT DataReporter {
 public:
  QMBASE_EXPORT_INLINE ProductData* GetProductData() { return &m_productData; }

 private:
  ProductData m_productData;
};
