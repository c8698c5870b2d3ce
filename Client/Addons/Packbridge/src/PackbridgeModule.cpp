// Packbridge's script functions: the zip work runs on libuv's pool, the callback on the script
// thread with (null, code).
#include <node_api.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Packbridge.h"
#include "node_addon_kit.h"

namespace {

constexpr int32_t kSynchronise = 1;
constexpr int32_t kExtract = 2;

// One call, from the call until its callback has run.
struct ZipWorkItem {
  int32_t op = 0;
  std::string folder;
  std::string archivePath;
  napi_ref callback = nullptr;  // keeps the script function alive until it is called
  int32_t result = 0;
  napi_async_work work = nullptr;
};

// On a pool thread: no script values here.
void RunWork(napi_env, void* data) {
  ZipWorkItem* item = static_cast<ZipWorkItem*>(data);
  if (item->op == kSynchronise) {
    item->result = SyncZipFiles(item->folder.c_str(), item->archivePath.c_str());
  } else if (item->op == kExtract) {
    item->result = UnZipFiles(item->archivePath.c_str(), item->folder.c_str());
  }
}

// On the script thread. A callback that throws is reported as an uncaught exception; the item
// is freed all the same.
void AfterWork(napi_env env, napi_status, void* data) {
  std::unique_ptr<ZipWorkItem> item(static_cast<ZipWorkItem*>(data));
  napi_handle_scope scope = nullptr;
  napi_open_handle_scope(env, &scope);
  napi_value callback = nullptr;
  if (item->callback) napi_get_reference_value(env, item->callback, &callback);
  napi_value args[2];
  napi_value global;
  if (callback && napi_get_null(env, &args[0]) == napi_ok &&
      napi_create_int32(env, item->result, &args[1]) == napi_ok &&
      napi_get_global(env, &global) == napi_ok) {
    napi_value ignored;
    if (napi_call_function(env, global, callback, 2, args, &ignored) == napi_pending_exception) {
      napi_value error;
      if (napi_get_and_clear_last_exception(env, &error) == napi_ok)
        napi_fatal_exception(env, error);
    }
  }
  if (scope) napi_close_handle_scope(env, scope);
  if (item->callback) napi_delete_reference(env, item->callback);
  napi_delete_async_work(env, item->work);
}

// updateZipFile(folder, archivePath, callback) and unZipFile(archivePath, folder, callback).
// A third argument that is no function: the work runs and nothing is called.
napi_value QueueWork(napi_env env, napi_callback_info info, int32_t op) {
  size_t argc = 3;
  napi_value argv[3];
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) return nullptr;
  std::string first, second;
  if (!node_addon_kit::ScriptText(env, argv[0], &first) ||
      !node_addon_kit::ScriptText(env, argv[1], &second))
    return nullptr;
  auto item = std::make_unique<ZipWorkItem>();
  item->op = op;
  item->folder = op == kSynchronise ? first : second;
  item->archivePath = op == kSynchronise ? second : first;
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, argv[2], &type) == napi_ok && type == napi_function &&
      napi_create_reference(env, argv[2], 1, &item->callback) != napi_ok)
    return nullptr;
  napi_value resource_name;
  bool queued =
      napi_create_string_utf8(env, "Packbridge", NAPI_AUTO_LENGTH, &resource_name) == napi_ok &&
      napi_create_async_work(env, nullptr, resource_name, RunWork, AfterWork, item.get(),
                             &item->work) == napi_ok;
  if (queued && napi_queue_async_work(env, item->work) != napi_ok) {
    napi_delete_async_work(env, item->work);
    queued = false;
  }
  if (!queued) {
    if (item->callback) napi_delete_reference(env, item->callback);
    napi_throw_error(env, nullptr, "Packbridge: the work could not be queued");
    return nullptr;
  }
  item.release();  // AfterWork frees it
  return node_addon_kit::Undefined(env);
}

napi_value UpdateZipFile(napi_env env, napi_callback_info info) {
  return QueueWork(env, info, kSynchronise);
}

napi_value UnZipFile(napi_env env, napi_callback_info info) {
  return QueueWork(env, info, kExtract);
}

napi_value RegisterPackbridge(napi_env env, napi_value exports) {
  return node_addon_kit::ExportFunctions(
      env, exports, {{"updateZipFile", UpdateZipFile}, {"unZipFile", UnZipFile}});
}

}  // namespace

NAPI_MODULE(Packbridge, RegisterPackbridge)
