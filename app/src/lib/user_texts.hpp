#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "lib/meeting_watch.hpp"
#include "recording/audio_backend.hpp"
#include "recording/recording_error.hpp"
#include "recording/source_monitor.hpp"
#include "service/service_failure.hpp"

namespace talko {

// Failures the commands themselves find (the engine's and the service client's come as
// RecordingError and ServiceFailure).
enum class CommandFailure {
  kRecordingAlreadyRunning,  // start_record while a recording runs or starts
  kRecordingNotRunning,      // stop_record with nothing to stop
  kLogInFirst,               // a meeting to send and no session
  kUnsentNotFound,           // an unsent meeting id that is not (or no longer) kept
  kSendingAlready,           // that unsent meeting is being sent
  kInternal,                 // a body threw something that is not an exception
  kInternalDescribed,        // a body threw an exception: {detail} is its what()
  kNoWorker,                 // the system refused the thread a command was to run on
  kArgumentsNotObject,       // {command}: the arguments are not a JSON object
  kArgumentMissing,          // {command}, {key}
  kArgumentWrongType,        // {command}, {key}, {found}: the JSON type, {expected}
  kArgumentBadValue,         // {command}, {key}, {found}: the value as JSON, {expected}
  kCommandNotFound,          // {command}
  kOtherAccount,             // a stop under another account's session than the meeting's own
  kSavedAfterCrash,          // an unsent meeting kept through a crash of the app that recorded it
};

// What fills a text's fields; each text uses the ones its row names, the rest stay empty.
struct TextFields {
  std::string command{};
  std::string key{};
  std::string found{};
  std::string expected{};
  std::string detail{};
};

// The user's text for each failure: what the page shows unchanged, the command line prints,
// and an unsent meeting keeps as its error.
std::string user_text(CommandFailure failure, const TextFields& fields = {});
std::string user_text(RecordingError error);
std::string user_text(const ServiceFailure& failure);

// The table itself: one row per failure, its text with {field} where the failure's data goes.
// A new failure is one enumerator and one row here.
template <class Failure>
struct TextRow {
  Failure failure;
  std::string_view text;
};

inline constexpr TextRow<CommandFailure> kCommandTexts[] = {
    {CommandFailure::kRecordingAlreadyRunning, "Запись уже идёт"},
    {CommandFailure::kRecordingNotRunning, "Запись не идёт"},
    {CommandFailure::kLogInFirst, "Сначала войдите в аккаунт"},
    {CommandFailure::kUnsentNotFound, "Неотправленная встреча не найдена"},
    {CommandFailure::kSendingAlready, "Отправка уже идёт"},
    {CommandFailure::kInternal, "Внутренняя ошибка"},
    {CommandFailure::kInternalDescribed, "Внутренняя ошибка: {detail}"},
    {CommandFailure::kNoWorker, "Не удалось выполнить команду: система не дала создать поток"},
    {CommandFailure::kArgumentsNotObject, "invalid args for command `{command}`: expected a JSON object"},
    {CommandFailure::kArgumentMissing,
     "invalid args `{key}` for command `{command}`: command {command} missing required key {key}"},
    {CommandFailure::kArgumentWrongType,
     "invalid args `{key}` for command `{command}`: invalid type: {found}, expected {expected}"},
    {CommandFailure::kArgumentBadValue,
     "invalid args `{key}` for command `{command}`: invalid value: {found}, expected {expected}"},
    {CommandFailure::kCommandNotFound, "command {command} not found"},
    {CommandFailure::kOtherAccount, "Встреча записана в другом аккаунте — войдите в него, чтобы отправить"},
    {CommandFailure::kSavedAfterCrash, "Встреча сохранена после сбоя приложения"},
};

inline constexpr TextRow<RecordingError> kRecordingTexts[] = {
    {RecordingError::kTooShort, "Запись слишком короткая"},
    {RecordingError::kTooLong, "Запись слишком длинная: файл WAV вмещает не больше 12 часов 25 минут звука"},
    {RecordingError::kOutOfMemory, "Не хватает памяти, чтобы собрать файл записи"},
    {RecordingError::kMicRateUnknown, "Не удалось свести запись: неизвестна частота микрофона"},
    {RecordingError::kThreadRefused, "Не удалось начать запись: система не дала создать поток записи"},
    {RecordingError::kNothingCaptured,
     "Ничего не записано: ни микрофон, ни звук компьютера не были доступны за всю встречу"},
};

// {detail} is the HTTPS client's one-line description; {status} and {reason} the HTTP status
// and its standard reason phrase.
inline constexpr TextRow<ServiceFailure::Kind> kServiceTexts[] = {
    {ServiceFailure::Kind::kNoConnection, "Нет связи с Talko: {detail}"},
    {ServiceFailure::Kind::kWrongCredentials, "Неверный email или пароль"},
    {ServiceFailure::Kind::kUndecodableAnswer, "{detail}"},
    {ServiceFailure::Kind::kUploadFailed, "Ошибка загрузки: {detail}"},
    {ServiceFailure::Kind::kSessionExpired, "Сессия истекла — войдите заново"},
    {ServiceFailure::Kind::kServiceError, "Talko вернула ошибку ({status} {reason})"},
};

// What the login screen says about a session that ended without the user logging out.
enum class SessionNotice {
  kExpiredMeetingKept,  // the service refused the token of a meeting's upload; the meeting is kept
};

inline constexpr TextRow<SessionNotice> kSessionTexts[] = {
    {SessionNotice::kExpiredMeetingKept, "Сессия истекла — войдите заново, встреча сохранена"},
};

std::string user_text(SessionNotice notice);

// What `talko record` says as it goes, on standard error: its questions, its steps and the
// upload's progress line. Outcomes (a failed login, a failed send) are the failure texts above.
enum class RecordText {
  kEmailPrompt,
  kPasswordPrompt,
  kNoTerminal,       // no terminal to ask for the password on
  kNoPassword,       // the terminal gave no password
  kNoEmail,          // none on the command line or the first line of input
  kNoPasswordStdin,  // --password-stdin and nothing on stdin
  kLoggingIn,
  kLoginInterrupted,  // Ctrl+C during the login; written from a signal handler, so it has no fields
  kRecording,         // once, when the output is no terminal
  kRecordingFor,      // {time}: the terminal's updating line
  kStopping,
  kUploading,  // {percent}, {sent}, {total} (MB), {rate} (MB/s)
  kTimeLeft,   // {left}: appended to kUploading once the rate is known
  kDone,
};

inline constexpr TextRow<RecordText> kRecordTexts[] = {
    {RecordText::kEmailPrompt, "E-mail: "},
    {RecordText::kPasswordPrompt, "Пароль: "},
    {RecordText::kNoTerminal, "нет терминала, чтобы спросить пароль; передайте его с --password-stdin"},
    {RecordText::kNoPassword, "пароль не введён"},
    {RecordText::kNoEmail, "e-mail не указан"},
    {RecordText::kNoPasswordStdin, "на стандартном вводе нет пароля"},
    {RecordText::kLoggingIn, "Вход…"},
    {RecordText::kLoginInterrupted, "прервано во время входа; ничего не записано"},
    {RecordText::kRecording, "Идёт запись. Enter или Ctrl+C — остановить и отправить."},
    {RecordText::kRecordingFor, "Идёт запись {time}  (Enter или Ctrl+C — остановить и отправить)"},
    {RecordText::kStopping, "Останавливаю, свожу и отправляю…"},
    {RecordText::kUploading, "Отправляю: {percent} %  {sent} из {total} МБ  {rate} МБ/с"},
    {RecordText::kTimeLeft, "  осталось {left}"},
    {RecordText::kDone, "✓ Готово — встреча у вас в аккаунте."},
};

// {name} fields of a RecordText, as name and value.
std::string user_text(RecordText text,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> fields = {});

// An address the app handed to the desktop's default handler that did not open. The app cannot
// see a browser's window; it sees a handler that is missing, or that ended with a failure right
// after it was started. {url} is the address, {app} the handler's name.
enum class LinkText {
  kSummary,        // the notification's title
  kNoHandler,      // nothing on the desktop opens such addresses
  kHandlerFailed,  // the handler ended with a failure at once
  kRefusedRoot,    // the same while the app runs as root, which browsers refuse
};

inline constexpr TextRow<LinkText> kLinkTexts[] = {
    {LinkText::kSummary, "Ссылка не открылась"},
    {LinkText::kNoHandler, "Не удалось открыть {url}: нет программы, которая открывает такие адреса"},
    {LinkText::kHandlerFailed, "Не удалось открыть {url}: {app} завершился с ошибкой"},
    {LinkText::kRefusedRoot,
     "Не удалось открыть {url}: {app} не запускается от имени root — откройте адрес в браузере сами"},
};

std::string user_text(LinkText text, std::string_view url = {}, std::string_view app = {});

// What the desktop tells about a meeting the app watches: it seems over, it nears its longest,
// it was stopped and how its sending went. Each row has a notification's title and text; the
// times in them are the limits', in words.
enum class MeetingNotice {
  kQuietPrompt,      // {quiet}: the quiet that asks (also the page's line)
  kQuietStopSent,    // {quiet}: the quiet that stopped it, the question's and the further
  kQuietStopUnsent,  // {quiet}, {error}: the send's failure; the meeting is kept
  kQuietStopLost,    // {quiet}, {error}: there was no file to keep
  kLengthWarning,    // {length}: the warning's length; {max}: the longest
  kMaxLengthSent,    // {max}
  kMaxLengthUnsent,  // {max}, {error}
  kMaxLengthLost,    // {max}, {error}
  kWaitingSent,      // a meeting that waited for the network reached the account by itself
};

struct NoticeText {
  std::string summary;
  std::string body;
};

NoticeText user_text(MeetingNotice notice, const MeetingLimits& limits, std::string_view error = {});

struct NoticeRow {
  MeetingNotice notice;
  std::string_view summary;
  std::string_view body;
};

inline constexpr NoticeRow kNoticeTexts[] = {
    {MeetingNotice::kQuietPrompt, "Похоже, встреча закончилась: {quiet} тишины",
     "Запись ещё идёт. Остановите её в окне Talko или продолжите."},
    {MeetingNotice::kQuietStopSent, "Запись остановлена после {quiet} тишины и отправлена",
     "Встреча у вас в аккаунте Talko."},
    {MeetingNotice::kQuietStopUnsent, "Запись остановлена после {quiet} тишины",
     "{error} — встреча осталась неотправленной"},
    {MeetingNotice::kQuietStopLost, "Запись остановлена после {quiet} тишины", "{error}"},
    {MeetingNotice::kLengthWarning, "Запись идёт уже {length}",
     "Когда запись дойдёт до {max}, Talko остановит её и отправит: длиннее файл записи не бывает."},
    {MeetingNotice::kMaxLengthSent, "Запись остановлена: достигнута максимальная длина {max}",
     "Встреча отправлена в Talko."},
    {MeetingNotice::kMaxLengthUnsent, "Запись остановлена: достигнута максимальная длина {max}",
     "{error} — встреча осталась неотправленной"},
    {MeetingNotice::kMaxLengthLost, "Запись остановлена: достигнута максимальная длина {max}", "{error}"},
    {MeetingNotice::kWaitingSent, "Встреча отправлена в Talko",
     "Встреча, которая ждала сети, теперь у вас в аккаунте."},
};

// What the unsent list says of a meeting instead of its last error, while that error is not the
// news: it waits for the network to be sent by itself, it is being sent, or the network is
// metered and it goes only when the user says so.
enum class UnsentLine {
  kWaitingForNetwork,
  kSending,         // its bytes have not started moving
  kSendingPercent,  // {percent}
  kMetered,
};
inline constexpr TextRow<UnsentLine> kUnsentLineTexts[] = {
    {UnsentLine::kWaitingForNetwork, "ждёт сети"},
    {UnsentLine::kSending, "отправляется"},
    {UnsentLine::kSendingPercent, "отправляется {percent} %"},
    {UnsentLine::kMetered, "сеть лимитная — отправьте, когда захотите"},
};
std::string user_text(UnsentLine line, int percent = 0);
// What the user is told of a source of the recording that is not being heard: the page's line
// under the meters and, while the window is not in front, a notification. This table is the one
// decision of which states are a problem: a state without a row is none (a source that is fine;
// quiet system audio, which only means nobody else is talking).
struct SourceWarningRow {
  CaptureSource source;
  SourceState state;
  std::string_view line;     // the page's warning
  std::string_view summary;  // the notification's title
  std::string_view body;     // the notification's text
};

inline constexpr SourceWarningRow kSourceWarnings[] = {
    {CaptureSource::kMicrophone, SourceState::kSilent, "Микрофон не слышно — проверьте, что он включён",
     "Микрофон не слышно", "Talko записывает встречу, но микрофон молчит. Проверьте, что он включён."},
    {CaptureSource::kMicrophone, SourceState::kNone, "Микрофон не найден — запись идёт без него",
     "Микрофон не найден", "Talko записывает встречу без микрофона: его нет или его не удалось открыть."},
    {CaptureSource::kMicrophone, SourceState::kLost, "Микрофон отключился — запись идёт без него",
     "Микрофон отключился", "Микрофон пропал во время записи. Talko записывает встречу без него."},
    {CaptureSource::kSystemAudio, SourceState::kNone, "Звук компьютера не записывается",
     "Звук компьютера не записывается", "Talko не смог начать запись звука компьютера."},
    {CaptureSource::kSystemAudio, SourceState::kLost, "Звук компьютера не записывается",
     "Звук компьютера не записывается", "Запись звука компьютера прервалась."},
};

// The row for `source` in `state`; nullptr when that state is no problem.
const SourceWarningRow* source_warning(CaptureSource source, SourceState state);

// A stretch of time in words, whole minutes and seconds dropped where they are zero: "15 минут",
// "1 час 5 минут", "20 секунд". kCount after a number alone ("15 минут тишины"), kAfter after
// "после" ("после 21 минуты").
enum class WordCase { kCount, kAfter };
std::string duration_words(long long seconds, WordCase word_case);
// The same in the short form of a length: "12 ч 25 мин", "12 ч", "20 с".
std::string duration_short(long long seconds);

}  // namespace talko
