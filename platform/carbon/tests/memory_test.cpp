/*
 * Checks memory handles, system answers, screen and beeps through their Carbon calls. The second
 * test changes process-wide settings through the TarnwCarbon_ setters and reads them back, so each
 * default has to be checked before its setter runs.
 */
#include "platform/carbon/memory.h"

#include <gtest/gtest.h>

#include "platform/carbon/carbonerr.h"
#include "platform/carbon/gdevice.h"
#include "platform/carbon/gestalt.h"
#include "platform/carbon/intlres.h"
#include "platform/carbon/sysbeep.h"

using tarnw_carbon::kParamErr;

namespace {

TEST(Memory, HandlesKeepTheirBytesWhenResized) {
  Handle h = NewHandleClear(4);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetHandleSize(h), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ((*h)[i], 0);
  (*h)[0] = 'a';
  HLock(h);
  SetHandleSize(h, 100000);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ((*h)[0], 'a');
  // Growing from 4 to 100000 bytes, here on a locked handle, keeps the old bytes and fills the new
  // ones with zero up to the last index.
  EXPECT_EQ((*h)[99999], 0);
  HUnlock(h);
  SetHandleSize(h, -1);
  EXPECT_EQ(MemError(), kParamErr);
  DisposeHandle(h);
  // A null handle counts as size 0, and only MemError tells it from an empty one.
  EXPECT_EQ(GetHandleSize(nullptr), 0);
  EXPECT_EQ(MemError(), nilHandleErr);
}

TEST(SystemAnswers, GestaltSeparatorsScreenAndBeeps) {
  SInt32 value = -1;
  EXPECT_EQ(Gestalt(macFourCharCode("sys1"), &value), gestaltUndefSelectorErr);
  TarnwCarbon_SetGestalt(macFourCharCode("sys1"), 10, 1);
  EXPECT_EQ(Gestalt(macFourCharCode("sys1"), &value), noErr);
  EXPECT_EQ(value, 10);
  TarnwCarbon_SetGestalt(macFourCharCode("sys1"), 0, 0);
  EXPECT_EQ(Gestalt(macFourCharCode("sys1"), &value), gestaltUndefSelectorErr);

  Handle intl = GetIntlResource(0);
  ASSERT_NE(intl, nullptr);
  EXPECT_EQ((*intl)[0], '.');
  EXPECT_EQ((*intl)[1], ',');
  TarnwCarbon_SetSeparators(',', '.');
  EXPECT_EQ((*GetIntlResource(0))[0], ',');
  EXPECT_EQ(GetIntlResource(1), nullptr);

  EXPECT_EQ((*GetMainDevice())->gdRect.right, 1024);
  EXPECT_EQ(GetMBarHeight(), 22);
  TarnwCarbon_SetScreen(800, 600, 20);
  EXPECT_EQ((*GetMainDevice())->gdRect.bottom, 600);
  EXPECT_EQ(GetMBarHeight(), 20);

  // Counted from a starting value, so beeps made earlier in the process don't matter.
  long beeps = TarnwCarbon_BeepCount();
  SysBeep(1);
  SysBeep(1);
  EXPECT_EQ(TarnwCarbon_BeepCount(), beeps + 2);
}

}  // namespace
