// The upload service of the usage-log records. Only upload_log and test_connect are called.
namespace cpp com.vantrel.edu.ekp.logcenter.api
service UploadSvc {
  string upload_log(1: string message),
  string test_connect(),
  string get_by_id(1: string id),
  list<string> search_log(1: string text),
  string get_token()
}
