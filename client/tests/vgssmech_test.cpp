// The dispatch record's layout is the binary interface with the plug-ins.
#include "client/vgssmech.h"

#include <gtest/gtest.h>
#include <stddef.h>

namespace {

// After the 32-byte name the members follow at steps of 8 bytes, from privateWord at 32 to
// ErrorMessage at 192. A member inserted or moved in between shifts the later ones, and a plug-in
// built for the old layout would then call through the wrong slot.
TEST(VgssMechanismRecord, LayoutIsPinned) {
  // Stops the compilation where pointers are not 8 bytes wide, because the numbers below would not
  // hold there.
  static_assert(sizeof(void *) == 8, "the record's offsets are those of a 64-bit platform");
  struct Slot {
    size_t offset;
    size_t want;
    const char *name;
  };
  const Slot slots[] = {
      {offsetof(VGSS_Mechanism, name), 0, "name"},
      {offsetof(VGSS_Mechanism, privateWord), 32, "privateWord"},
      {offsetof(VGSS_Mechanism, library), 40, "library"},
      {offsetof(VGSS_Mechanism, Init), 48, "Init"},
      {offsetof(VGSS_Mechanism, DeInit), 56, "DeInit"},
      {offsetof(VGSS_Mechanism, Acquire_cred), 64, "Acquire_cred"},
      {offsetof(VGSS_Mechanism, Release_cred), 72, "Release_cred"},
      {offsetof(VGSS_Mechanism, Create_sec_context), 80, "Create_sec_context"},
      {offsetof(VGSS_Mechanism, Init_sec_context), 88, "Init_sec_context"},
      {offsetof(VGSS_Mechanism, Accept_sec_context), 96, "Accept_sec_context"},
      {offsetof(VGSS_Mechanism, Query_sec_context), 104, "Query_sec_context"},
      {offsetof(VGSS_Mechanism, Process_context_token), 112, "Process_context_token"},
      {offsetof(VGSS_Mechanism, Delete_sec_context), 120, "Delete_sec_context"},
      {offsetof(VGSS_Mechanism, Release_buffer), 128, "Release_buffer"},
      {offsetof(VGSS_Mechanism, Impersonate_sec_context), 136, "Impersonate_sec_context"},
      {offsetof(VGSS_Mechanism, Revert_sec_context), 144, "Revert_sec_context"},
      {offsetof(VGSS_Mechanism, GetAttribs_sec_context), 152, "GetAttribs_sec_context"},
      {offsetof(VGSS_Mechanism, SetAttribs_sec_context), 160, "SetAttribs_sec_context"},
      {offsetof(VGSS_Mechanism, StreamToken_sec_context), 168, "StreamToken_sec_context"},
      {offsetof(VGSS_Mechanism, UnstreamToken_sec_context), 176, "UnstreamToken_sec_context"},
      {offsetof(VGSS_Mechanism, ReleaseUnstreamedToken_sec_context), 184,
       "ReleaseUnstreamedToken_sec_context"},
      {offsetof(VGSS_Mechanism, ErrorMessage), 192, "ErrorMessage"},
  };
  // EXPECT goes on after a mismatch, so one run names each slot that moved.
  for (const Slot &s : slots) EXPECT_EQ(s.offset, s.want) << s.name;
  // 192 + 8 = 200: nothing follows ErrorMessage, not even padding.
  EXPECT_EQ(sizeof(VGSS_Mechanism), 200u);
  // sizeof does not evaluate its operand, so the null pointer is not followed.
  EXPECT_EQ(sizeof(((VGSS_Mechanism *)nullptr)->name), 32u);
}

}  // namespace
