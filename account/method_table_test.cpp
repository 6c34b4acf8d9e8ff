// The registered method table of Tovrin.QVUser: its names in their order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/lua_qvuser.h"

namespace {

// Checks that each row of kQVUserMethods before the terminating row has a function, and that the
// names match the expected list in count and order.
TEST(QVUserMethodTable, NamesInRegisteredOrder) {
  // The expected order is the registration order, so a new method must be added here at the
  // position it takes in the table, with "__gc" kept last.
  const std::vector<std::string> expected = {
      "Init", "UnInit", "SetDefaultVasID", "SetVasID", "UpdateUserInfo", "Login", "LoginByVerifyCode",
      "SessionLogin", "TokenLogin", "KeyLogin", "KeyLoginEx", "RefreshVerifyCodePicture", "GetVerifyType",
      "SendSms", "SmsLogin", "Logout", "CancelLogin", "GetJumpKeyNew", "GetUserInfo", "GetUserVipInfo",
      "IsLogIn", "SendChannelMessage", "SendChannelMessageEx", "GetDeviceID", "GetDeviceSign",
      "GetCommonParamData", "GetAuthUserState", "SetAuthUserState", "GetSessionID", "GetUserID",
      "GetUserIDEx", "GetUserName", "GetUserNewID", "GetNickName", "GetAccount", "GetRank", "GetOrder",
      "GetIsSubAccount", "GetCountry", "GetProvince", "GetCity", "GetBirthday", "GetSex", "GetIsSpecialNum",
      "GetRole", "GetTodayScore", "GetPersonalSign", "GetImgURL", "GetMobileNumber", "GetIsVip", "GetIsVipEx",
      "GetLevel", "GetLevelEx", "GetExpireDate", "GetExpireDateEx", "GetVipType", "GetVipTypeEx", "GetPayID",
      "GetPayIDEx", "GetPayName", "GetPayNameEx", "GetGrow", "GetGrowEx", "GetDayGrow", "GetDayGrowEx",
      "GetIsAutoDeduct", "GetIsAutoDeductEx", "GetIsRemind", "GetIsRemindEx", "GetIsYear", "GetIsYearEx",
      "GetRegisterTime", "GetRegisterTimeEx", "InitServer", "JumpKeyLogin", "GetJumpKey", "GetUserImage",
      "DownloadFileReported", "UserEXPPointsReported", "SetProxy", "IsInitCompleted", "IsSessionLogin",
      "GetSessionUserID", "GetIsName2NewNo", "GetAllowScore", "SetAllowScore", "GetAutoLoginSign", "GetVas",
      "GetVelvetUserID", "GetVelvetVipType", "GetVelvetDeadTime", "GetVelvetIsAllowed", "GetVelvetServerInfo",
      "GetDownloadScore", "LR_GetErrorCode", "LR_GetUserID", "LR_GetUserName", "LR_GetUserNewID",
      "LR_GetUserType", "LR_GetSessionID", "LR_GetJumpKey", "LR_GetImgURL", "LR_GetExpVersionFlag",
      "StartRetryLogin", "EndRetryLogin", "IsRetryLogin", "GetCmdLine", "IsGainVip", "GetFallCode",
      "AttachEvent", "DetachEvent",
      // The script object's collection hook, after the methods.
      "__gc"};
  std::vector<std::string> registered;
  // The walk relies on the table ending with a row whose name is null; without that row the loop
  // would read past the array.
  for (const QVLRT_METHOD* m = qv::account::kQVUserMethods; m->name != nullptr; ++m) {
    registered.push_back(m->name);
    // Streaming the name into the failure message identifies which row lacks its function.
    EXPECT_NE(m->func, nullptr) << m->name;
  }
  // Vector equality compares element by element, so swapping two methods fails even though the
  // count stays the same.
  EXPECT_EQ(registered, expected);
}

}  // namespace
