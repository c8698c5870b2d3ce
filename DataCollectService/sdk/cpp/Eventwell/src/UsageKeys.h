/*
 * Holds the exact strings that the settings file, the records and the event dispatcher have in
 * common. UsageLogClient.cpp reads its settings by the first group, names record members by the
 * second and compares incoming event words with the third. The values are matched as text, so
 * changing one changes what is read or written, even though the code still compiles.
 */
#pragma once
// Names the library reads: configuration keys, record members and usage action words.

namespace eventwell {

// Configuration keys ("eventwell.cfg").
inline constexpr const char kStorageType[] = "storage.type";
// Set-up replaces the configured value with an absolute path that ends in "/".
inline constexpr const char kStorageBaseDir[] = "storage.basedir";
// Optional; a value that is not empty is made absolute during set-up.
inline constexpr const char kStorageNextPosition[] = "storage.nextPosition";
inline constexpr const char kUploadTimeInterval[] = "upload.time.interval";
inline constexpr const char kUploadLogNumber[] = "upload.log.number";
// An empty value means that records are kept but not sent.
inline constexpr const char kServerUrl[] = "ekp.logcenter.server.url";
// Starts the record file names, so it must not contain "/".
inline constexpr const char kClientApp[] = "ekp.logcenter.client.app";

// Record members.
inline constexpr const char kAction[] = "action";
inline constexpr const char kTimestamp[] = "timestamp";
inline constexpr const char kResult[] = "result";
inline constexpr const char kVersion[] = "version";
// Empty by default for trigger; for logout it is built from the application name.
inline constexpr const char kParam[] = "param";
inline constexpr const char kSessionId[] = "session_id";
inline constexpr const char kProduct[] = "product";
inline constexpr const char kUserId[] = "user_id";
inline constexpr const char kModule[] = "module";
inline constexpr const char kResourceId[] = "resource_id";
inline constexpr const char kTarget[] = "target";
// A field of install records; the HTTP header of the same name is a separate literal in
// UploadClient.cpp.
inline constexpr const char kClientVersion[] = "client_version";
inline constexpr const char kMac[] = "mac";
inline constexpr const char kCpu[] = "cpu";
inline constexpr const char kOs[] = "os";
inline constexpr const char kRam[] = "ram";
inline constexpr const char kDisk[] = "disk";
inline constexpr const char kResolution[] = "resolution";
inline constexpr const char kClientId[] = "client_id";
// Declared for the service's vocabulary; no record of this library carries them.
inline constexpr const char kDevice[] = "device";
inline constexpr const char kModelNumber[] = "model_number";
inline constexpr const char kOsVersion[] = "os_version";
inline constexpr const char kPosition[] = "position";
inline constexpr const char kImei[] = "imei";
inline constexpr const char kPlatform[] = "platform";

// Usage actions the dispatcher accepts.
inline constexpr const char kLogin[] = "login";
inline constexpr const char kLogout[] = "logout";
inline constexpr const char kEnter[] = "enter";
inline constexpr const char kQuit[] = "quit";
inline constexpr const char kTrigger[] = "trigger";
inline constexpr const char kShare[] = "share";
inline constexpr const char kSave[] = "save";
inline constexpr const char kDownload[] = "download";
// The user's upload of a resource, not the sending of record batches.
inline constexpr const char kUpload[] = "upload";
inline constexpr const char kPreview[] = "preview";
inline constexpr const char kComment[] = "comment";
inline constexpr const char kRate[] = "rate";
inline constexpr const char kOpen[] = "open";
inline constexpr const char kInstall[] = "install";
// Words of the service's vocabulary that are no actions of this library.
inline constexpr const char kEntry[] = "entry";
inline constexpr const char kRegister[] = "register";
inline constexpr const char kForbid[] = "forbid";
inline constexpr const char kActive[] = "active";
inline constexpr const char kFreeze[] = "freeze";
inline constexpr const char kFavorite[] = "favorite";

}  // namespace eventwell
