/*
 * Checks that prepared parameters hold a render type of 1 and depth 32, that a null parameter is
 * refused without initialising the library, and that the FreeType switch reads back only as 0 or
 * 1.
 */
#include <gtest/gtest.h>

#include "QVGraphic.h"

TEST(GraphicTest, PreparedParametersInitialiseTheLibrary) {
  QV_GRAPHIC_PARAM param{};
  EXPECT_NE(QV_PrepareGraphicParam(nullptr), 0);
  ASSERT_EQ(QV_PrepareGraphicParam(&param), 0);
  EXPECT_EQ(param.render_type, 1u);
  EXPECT_EQ(param.color_depth, 32u);
  // Expecting 0 here means no other test in the same process may have initialised the library
  // before this one runs.
  EXPECT_EQ(QV_IsGraphicLibInited(), 0);
  EXPECT_NE(QV_InitGraphicLib(nullptr), 0);
  EXPECT_EQ(QV_IsGraphicLibInited(), 0);
  param.render_type = 0;
  EXPECT_EQ(QV_InitGraphicLib(&param), 0);
  EXPECT_EQ(QV_IsGraphicLibInited(), 1);
  for (int v : {1, 0, 7}) {
    QV_SetFreeTypeEnabled(v);
    EXPECT_EQ(QV_IsFreeTypeEnabled(), v ? 1 : 0);
  }
}
