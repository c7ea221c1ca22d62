#include "platform/linux/curl/curl_exchange.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "service/http_status_line.hpp"

namespace talko {
namespace {

bool is_redirect_code(int status) { return status >= 300 && status <= 399; }

// What the exchange learns while curl runs it. Only curl's callbacks on the sending thread, and
// then run_exchange, touch it.
struct Exchange {
  using Clock = std::chrono::steady_clock;

  const HttpRequest* request = nullptr;
  bool has_body = false;  // this hop sends one (a GET after a 303 does not)
  ExchangeLimits limits;

  // The answer: whether any of it arrived, the status of its latest header block, and whether
  // its final header block is complete.
  bool answer_started = false;
  bool status_line_next = true;
  std::optional<int> status;
  bool headers_complete = false;

  // The body: whether it is kept, and what arrived of it.
  enum class Body { kUndecided, kKept, kUnwanted, kTooLong } body_state = Body::kUndecided;
  std::string body;

  // The request's body going out: where it stood when it last moved, and when that was; and
  // since when the answer is awaited.
  curl_off_t sent = -1;
  Clock::time_point sent_moved_at = Clock::now();
  std::optional<Clock::time_point> awaiting_since;

  std::optional<ExchangeFailure> ended_by;  // set when a callback ended the transfer on purpose
};

std::size_t on_header(char* data, std::size_t size, std::size_t nitems, void* arg) {
  auto* x = static_cast<Exchange*>(arg);
  const std::size_t len = size * nitems;
  const std::string_view line(data, len);
  x->answer_started = true;
  if (x->headers_complete) return len;  // trailers after a chunked body
  // Each header block starts with its status line, read by our own parser: libcurl takes some
  // lines that are none (another letter case, a missing version) as an HTTP/1.0 200, which
  // would report a meeting as sent. The rest of the headers is libcurl's to read.
  if (x->status_line_next) {
    x->status_line_next = false;
    x->status = parse_status_line(line);
    if (!x->status) {
      x->ended_by = ExchangeFailure::kNoAnswer;
      return 0;  // ends the transfer
    }
    return len;
  }
  // A block ends with an empty line; 1xx blocks are interim and another block follows.
  if (line == "\r\n" || line == "\n") {
    const bool interim = *x->status >= 100 && *x->status < 200;
    x->headers_complete = !interim;
    x->status_line_next = interim;
  }
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t nitems, void* arg) {
  auto* x = static_cast<Exchange*>(arg);
  const std::size_t len = size * nitems;
  // Body bytes come only after a whole final header block, whose status line was read.
  const int status = x->status.value_or(0);
  try {
    if (x->body_state == Exchange::Body::kUndecided) {
      // A redirect's body is read to the end (the hop's decision needs the whole answer) and
      // dropped; another answer's body is read only when the request wants it.
      const auto& wants = x->request->wants_body;
      const bool wanted = is_redirect_code(status) || !wants || wants(status);
      x->body_state = wanted ? Exchange::Body::kKept : Exchange::Body::kUnwanted;
    }
    if (x->body_state == Exchange::Body::kUnwanted) return CURL_WRITEFUNC_ERROR;
    if (x->body_state == Exchange::Body::kTooLong) return len;  // only a redirect gets here
    if (x->body.size() + len > kMaxAnswerBodyBytes) {
      x->body_state = Exchange::Body::kTooLong;
      x->body.clear();
      return is_redirect_code(status) ? len : CURL_WRITEFUNC_ERROR;
    }
    x->body.append(data, len);
  } catch (...) {
    x->body_state = Exchange::Body::kTooLong;
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

void report_progress(const UploadProgress& progress, curl_off_t now, curl_off_t total) {
  if (!progress) return;
  try {
    progress(static_cast<std::uint64_t>(now), static_cast<std::uint64_t>(total));
  } catch (...) {
    // A display that fails must not end the upload.
  }
}

// Called by curl at least once a second for the whole transfer, so every limit is checked here.
int on_progress(void* arg, curl_off_t, curl_off_t, curl_off_t upload_total, curl_off_t upload_now) {
  auto* x = static_cast<Exchange*>(arg);
  if (x->request->cancel.stop_requested()) {
    x->ended_by = ExchangeFailure::kCancelled;
    return 1;
  }
  const auto now = Exchange::Clock::now();
  // The body's length is known once curl starts sending it (0 while it connects).
  if (upload_total > 0) report_progress(x->request->on_upload_progress, upload_now, upload_total);
  const bool body_out = !x->has_body || (upload_total > 0 && upload_now >= upload_total);
  if (!x->awaiting_since && (body_out || x->answer_started)) x->awaiting_since = now;
  if (x->awaiting_since) {
    if (now - *x->awaiting_since < x->limits.answer) return 0;
    x->ended_by = ExchangeFailure::kAnswerTimeout;
    return 1;
  }
  if (upload_total <= 0) return 0;  // still connecting
  if (upload_now != x->sent) {
    x->sent = upload_now;
    x->sent_moved_at = now;
    return 0;
  }
  // A body still going out, with no answer coming in, is held to the stall limit; once the
  // service answers (a 401 before reading the body) only the answer's limit holds.
  if (now - x->sent_moved_at < x->limits.send_stall) return 0;
  x->ended_by = ExchangeFailure::kBodyStalled;
  return 1;
}

// Sets options in order and remembers whether every one was taken.
class Options {
 public:
  explicit Options(CURL* easy) : easy_(easy) {}
  template <class T>
  Options& set(CURLoption option, T value) {
    if (ok_ && curl_easy_setopt(easy_, option, value) != CURLE_OK) ok_ = false;
    return *this;
  }
  bool ok() const { return ok_; }

 private:
  CURL* easy_;
  bool ok_ = true;
};

}  // namespace

CurlRequestBody::~CurlRequestBody() { curl_mime_free(mime_); }

std::size_t CurlRequestBody::read_part(char* buffer, std::size_t size, std::size_t nitems, void* arg) {
  auto* cursor = static_cast<PartCursor*>(arg);
  const std::size_t n = std::min(size * nitems, cursor->bytes.size() - cursor->offset);
  std::memcpy(buffer, cursor->bytes.data() + cursor->offset, n);
  cursor->offset += n;
  return n;
}

// curl rewinds every part before it sends the body, the first time too.
int CurlRequestBody::seek_part(void* arg, curl_off_t offset, int origin) {
  auto* cursor = static_cast<PartCursor*>(arg);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > cursor->bytes.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  cursor->offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

bool CurlRequestBody::set(CURL* easy, const HttpRequest& request) {
  if (request.form.empty()) {
    return curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                            static_cast<curl_off_t>(request.body.size())) == CURLE_OK;
  }
  mime_ = curl_mime_init(easy);
  if (!mime_) return false;
  cursors_.reserve(request.form.size());
  for (const FormPart& part : request.form) {
    PartCursor& cursor = cursors_.emplace_back(PartCursor{part.content});
    // curl reports a part it could not set up here, and would otherwise send it empty.
    curl_mimepart* p = curl_mime_addpart(mime_);
    if (!p || curl_mime_name(p, part.name.c_str()) != CURLE_OK) return false;
    if (!part.file_name.empty() && curl_mime_filename(p, part.file_name.c_str()) != CURLE_OK) return false;
    if (!part.content_type.empty() && curl_mime_type(p, part.content_type.c_str()) != CURLE_OK) return false;
    if (curl_mime_data_cb(p, static_cast<curl_off_t>(part.content.size()), read_part, seek_part, nullptr,
                          &cursor) != CURLE_OK) {
      return false;
    }
  }
  return curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime_) == CURLE_OK &&
         // A meeting goes out once. On a kept connection that turns out closed, libcurl sends the
         // request again on a new one, and the service may already hold the first copy; a new
         // connection for every upload leaves nothing to send twice.
         curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK;
}

std::expected<ExchangeAnswer, ExchangeFailure> run_exchange(CURL* easy, const HttpRequest& request,
                                                            const std::string& url, HttpMethod method,
                                                            const ExchangeLimits& limits) {
  if (request.cancel.stop_requested()) return std::unexpected(ExchangeFailure::kCancelled);
  Exchange x;
  x.request = &request;
  x.limits = limits;
  x.has_body = method == HttpMethod::kPost && (!request.body.empty() || !request.form.empty());

  Options opt(easy);
  opt.set(CURLOPT_URL, url.c_str())
      // Each hop is decided by the caller from CURLINFO_REDIRECT_URL: libcurl's own reading of
      // the Location header, so no parser of ours can disagree with it.
      .set(CURLOPT_FOLLOWLOCATION, 0L)
      .set(CURLOPT_HEADERFUNCTION, on_header)
      .set(CURLOPT_HEADERDATA, &x)
      .set(CURLOPT_WRITEFUNCTION, on_body)
      .set(CURLOPT_WRITEDATA, &x)
      .set(CURLOPT_XFERINFOFUNCTION, on_progress)
      .set(CURLOPT_XFERINFODATA, &x)
      .set(CURLOPT_NOPROGRESS, 0L);

  // A 301, 302 or 303 turns the request into a GET, which stays one; the body set before is
  // then left unsent.
  if (method == HttpMethod::kGet) opt.set(CURLOPT_HTTPGET, 1L);

  std::expected<ExchangeAnswer, ExchangeFailure> result = std::unexpected(ExchangeFailure::kNoAnswer);
  const CURLcode rc = opt.ok() ? curl_easy_perform(easy) : CURLE_FAILED_INIT;
  if (x.ended_by) {
    result = std::unexpected(*x.ended_by);
  } else if (x.headers_complete) {
    // curl takes an answer cut off inside its headers as complete; only a whole header block
    // makes an answer. A body that broke off, was not wanted or was too long is left out.
    ExchangeAnswer answer{*x.status, std::nullopt, std::nullopt};
    char* target = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) {
      answer.redirect_url = target;
    }
    const bool complete = rc == CURLE_OK && x.body_state != Exchange::Body::kTooLong &&
                          x.body_state != Exchange::Body::kUnwanted;
    if (complete && !answer.redirect_url) {
      const auto& wants = request.wants_body;
      if (!wants || wants(answer.status)) answer.body = std::move(x.body);
    }
    result = std::move(answer);
  }
  // The handle must point at nothing of this call's.
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
  return result;
}

}  // namespace talko
