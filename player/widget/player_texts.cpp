#include "player_texts.h"

#include "player/common/playback_states.h"

#include <QFileInfo>

#include <iterator>

namespace lumora {

namespace {

// Unicode's directional marks and isolates.
constexpr QChar kRightToLeftMark(0x200f);
constexpr QChar kLeftToRightIsolate(0x2066);
constexpr QChar kFirstStrongIsolate(0x2068);
constexpr QChar kPopIsolate(0x2069);

struct LabelText {
    PlayerLabel label;
    const char8_t *text;
};
constexpr LabelText kLabels[] = {
    {PlayerLabel::Player, u8"مشغّل الإذاعة"},
    {PlayerLabel::PictureArea, u8"منطقة الصورة"},
    {PlayerLabel::Controls, u8"أدوات التحكم في المشغّل"},
    {PlayerLabel::Position, u8"موضع التشغيل"},
    {PlayerLabel::Stop, u8"إيقاف"},
    {PlayerLabel::Volume, u8"مستوى الصوت"},
    {PlayerLabel::VolumeKeys, u8"السهمان أعلى وأسفل يغيّران المستوى"},
    {PlayerLabel::StatusLine, u8"حالة المشغّل"},
    {PlayerLabel::Mute, u8"كتم الصوت"},
    {PlayerLabel::Unmute, u8"إلغاء كتم الصوت"},
    {PlayerLabel::CopyPath, u8"نسخ مسار ملف الإعداد"},
    {PlayerLabel::OpenFolder, u8"فتح مجلد ملف الإعداد"},
    {PlayerLabel::HistoryItem, u8"سجل العناوين…"},
    {PlayerLabel::HistoryWindow, u8"سجل العناوين"},
    {PlayerLabel::HistoryList, u8"العناوين التي بثّتها المحطات، الأحدث أولًا"},
    {PlayerLabel::HistoryTime, u8"الوقت"},
    {PlayerLabel::HistoryTitle, u8"العنوان"},
    {PlayerLabel::HistoryStation, u8"المحطة"},
    {PlayerLabel::HistoryEmpty, u8"لم تبثّ المحطات أي عنوان بعد"},
    {PlayerLabel::CopyTitle, u8"نسخ العنوان"},
    {PlayerLabel::CopyAll, u8"نسخ الكل"},
    {PlayerLabel::Export, u8"تصدير نصًّا…"},
    {PlayerLabel::ExportWindow, u8"تصدير سجل العناوين"},
    {PlayerLabel::ExportFailed, u8"تعذّرت كتابة الملف %1: %2"},
    {PlayerLabel::ExportFilter, u8"نص (*.txt)"},
    {PlayerLabel::Close, u8"إغلاق"},
    {PlayerLabel::ResumePlaying, u8"إعادة تشغيل المحطات العاملة عند البدء التالي"},
    {PlayerLabel::MemoryReset, u8"تعذّرت قراءة ما حفظه Lumora (%1)، فبدأ بالقيم الافتراضية"},
    {PlayerLabel::NotifyTitles, u8"إشعار عند تغيّر العنوان"},
    {PlayerLabel::Record, u8"تسجيل المحطة"},
    {PlayerLabel::RecordPerTitle, u8"ملف لكل عنوان"},
    {PlayerLabel::RecordFolder, u8"مجلد التسجيلات…"},
    {PlayerLabel::SleepTimer, u8"مؤقّت النوم"},
    {PlayerLabel::SleepAtTime, u8"في وقت تختاره…"},
    {PlayerLabel::SleepCancel, u8"إلغاء مؤقّت النوم"},
    {PlayerLabel::SleepTimeLabel, u8"وقت التوقّف"},
    {PlayerLabel::EvenLoudness, u8"توحيد مستوى الصوت بين المحطات"},
    {PlayerLabel::Accept, u8"موافق"},
    {PlayerLabel::Cancel, u8"إلغاء"},
};

// Why a station could not be opened or was lost, and what the listener can do.
// A certificate Lumora does not trust may be a station's mistake or someone in between.
constexpr const char8_t *kCertificateAdvice = u8"لا يتصل Lumora بمحطة لا تثبت هويتها؛ ربما تغيّر عنوان المحطة";

struct FailureText {
    OpenFailure failure;
    const char8_t *reason; // ServerError: %1 is the server's status code
    const char8_t *advice;
};
constexpr FailureText kFailureTexts[] = {
    {OpenFailure::HostNotFound, u8"اسم الخادم غير معروف",
     u8"تحقّق من اتصالك بالإنترنت ومن عنوان المحطة في ملف الإعداد"},
    {OpenFailure::Refused, u8"الخادم رفض الاتصال", u8"ربما توقّفت المحطة عن البث؛ حاول لاحقًا"},
    {OpenFailure::NoAnswer, u8"الخادم لا يجيب", u8"تحقّق من اتصالك بالإنترنت أو حاول لاحقًا"},
    {OpenFailure::NotFound, u8"المحطة غير موجودة على الخادم", u8"ربما تغيّر عنوانها"},
    {OpenFailure::ServerError, u8"خطأ في الخادم (%1)", u8"حاول لاحقًا"},
    {OpenFailure::NotAStream, u8"ما أرسله الخادم ليس بثًّا صوتيًا", u8"ربما تغيّر عنوان المحطة"},
    {OpenFailure::CertificateSelfSigned, u8"شهادة المحطة غير موثوقة: موقّعة ذاتيًا", kCertificateAdvice},
    {OpenFailure::CertificateExpired, u8"شهادة المحطة غير موثوقة: انتهت صلاحيتها أو لم تبدأ بعد",
     u8"تحقّق من تاريخ الجهاز وساعته، وإلا فعلى المحطة أن تجدّد شهادتها"},
    {OpenFailure::CertificateOtherHost, u8"شهادة المحطة غير موثوقة: صادرة لخادم آخر", kCertificateAdvice},
    {OpenFailure::CertificateUntrusted, u8"شهادة المحطة غير موثوقة: جهة إصدارها غير معروفة", kCertificateAdvice},
    {OpenFailure::ProxyUnreachable, u8"الخادم الوسيط (proxy) لا يجيب",
     u8"تحقّق من عنوان الخادم الوسيط في إعداد النظام (http_proxy)"},
    {OpenFailure::ProxyDenied, u8"الخادم الوسيط (proxy) رفض تمرير الاتصال",
     u8"تحقّق من إعداد الخادم الوسيط أو اسأل من يديره"},
    {OpenFailure::ProxyCredentials, u8"الخادم الوسيط (proxy) يطلب اسم مستخدم وكلمة مرور صحيحين",
     u8"أضفهما إلى عنوانه في إعداد النظام: http://user:password@host:port"},
};

QString text(const char8_t *utf8)
{
    return QString::fromUtf8(utf8);
}

// Whole seconds until a moment due in ms, counted up so that "in 0 s" never shows early.
int secondsUntil(int ms)
{
    return int((qint64(ms) + 999) / 1000);
}

// "reason. advice." for a known failure, empty for none.
QString failureText(const PlayerStatus &s)
{
    for (const FailureText &t : kFailureTexts)
        if (t.failure == s.failure) {
            QString reason = text(t.reason);
            if (s.failure == OpenFailure::ServerError)
                reason = reason.arg(s.serverStatus);
            return reason + QStringLiteral(". ") + text(t.advice) + u'.';
        }
    return {};
}

QString withReason(const QString &what, const PlayerStatus &s)
{
    const QString why = failureText(s);
    return why.isEmpty() ? what : what + QStringLiteral(": ") + why;
}

// On the Arabic line, text of another direction (a Latin title, a file path) is set apart
// so that its neutral characters (a path's leading "/") stay where they belong.
QString isolated(const QString &text, QChar isolate, bool forDisplay)
{
    return forDisplay ? isolate + text + kPopIsolate : text;
}

// Rejoining: which try, and when the next one starts (or that it is under way). The network
// being down is said first, with the promise that the tries go on without a limit.
QString rejoiningText(const PlayerStatus &s, bool withCountdown)
{
    if (s.networkDown) {
        const QString what = text(u8"الشبكة غير متاحة؛ يواصل Lumora المحاولة وحده حتى تعود");
        if (!withCountdown)
            return what;
        return s.nextTryInMs < 0
            ? what + text(u8" (المحاولة %1 جارية)").arg(s.attempt)
            : what + text(u8" (المحاولة %1، التالية بعد %2 ث)").arg(s.attempt).arg(secondsUntil(s.nextTryInMs));
    }
    return withCountdown && s.nextTryInMs >= 0
        ? text(u8"انقطع البث، إعادة الاتصال بعد %2 ث (المحاولة %1)").arg(s.attempt).arg(secondsUntil(s.nextTryInMs))
        : text(u8"انقطع البث، جارٍ إعادة الاتصال (المحاولة %1)…").arg(s.attempt);
}

// A new user's way to the file that sets the stations up, below the status line's tool tip.
QString endpointFileHelp(const PlayerStatus &s)
{
    return text(u8"المفاتيح الناقصة: %1").arg(s.missingKeys.join(QStringLiteral(", "))) + u'\n'
        + text(u8"لكتابة الملف بقالب مشروح نفّذ الأمر: lumora-catalogue init") + u'\n'
        + text(u8"ثم املأ المفاتيح وأعد تشغيل Lumora.") + u'\n'
        + text(u8"لمعرفة ما ينقص الملف وما فيه من أخطاء: lumora-catalogue check");
}

// What the status line says in each state, in the order of PlaybackState. shown is the text
// on the line; spoken, where given, is what a screen reader hears instead: it leaves out what
// ticks (a percentage, seconds waited, a countdown) so that only a change of state is
// announced. help adds lines below the line in its tool tip.
using Shown = QString (*)(const PlayerStatus &, bool forDisplay);
using Said = QString (*)(const PlayerStatus &);
struct StatusText {
    PlaybackState state;
    Shown shown;
    Said spoken = nullptr;
    Said help = nullptr;
};
constexpr StatusText kStatusTexts[] = {
    {PlaybackState::Idle, [](const PlayerStatus &, bool) { return text(u8"جاهز"); }},
    {PlaybackState::Opening, [](const PlayerStatus &, bool) { return text(u8"جارٍ الفتح…"); }},
    {PlaybackState::Buffering,
     [](const PlayerStatus &s, bool) { return text(u8"جارٍ التخزين المؤقت %1٪").arg(s.bufferPercent); },
     [](const PlayerStatus &) { return text(u8"جارٍ الفتح…"); }},
    {PlaybackState::Playing,
     [](const PlayerStatus &s, bool forDisplay) {
         return s.title.isEmpty()
             ? text(u8"قيد التشغيل")
             : text(u8"قيد التشغيل: %1").arg(isolated(s.title, kFirstStrongIsolate, forDisplay));
     }},
    {PlaybackState::Paused, [](const PlayerStatus &, bool) { return text(u8"إيقاف مؤقت"); }},
    {PlaybackState::Stopped, [](const PlayerStatus &, bool) { return text(u8"متوقف"); }},
    {PlaybackState::Ended, [](const PlayerStatus &, bool) { return text(u8"انتهى"); }},
    {PlaybackState::CannotOpen,
     [](const PlayerStatus &s, bool) {
         return s.failure == OpenFailure::None ? text(u8"تعذّر فتح العنوان")
                                               : withReason(text(u8"تعذّر فتح المحطة"), s);
     }},
    {PlaybackState::NoAddress,
     [](const PlayerStatus &s, bool forDisplay) {
         // The first thing a new user meets: where the file is that sets the stations up.
         const QString shown = isolated(s.configFile, kLeftToRightIsolate, forDisplay);
         return QFileInfo::exists(s.configFile)
             ? text(u8"عنوان هذه المحطة غير مُعَدّ في الملف %1").arg(shown)
             : text(u8"لم تُعَدّ المحطات بعد: أنشئ الملف %1").arg(shown);
     },
     nullptr, endpointFileHelp},
    {PlaybackState::Reconnecting, [](const PlayerStatus &s, bool) { return rejoiningText(s, true); },
     [](const PlayerStatus &s) { return rejoiningText(s, false); }},
    {PlaybackState::Lost,
     [](const PlayerStatus &s, bool) { return withReason(text(u8"انقطع البث وتعذّرت إعادة الاتصال"), s); }},
    {PlaybackState::NoSoundDevice,
     [](const PlayerStatus &, bool) {
         return text(u8"لا يوجد جهاز صوت: البث يعمل ولا يُسمع. صِل سمّاعة أو شغّل خادم الصوت، ثم شغّل المحطة من جديد.");
     }},
    // Silence that is not playing: the station is late, and the player goes on by itself.
    {PlaybackState::Waiting,
     [](const PlayerStatus &s, bool) {
         return text(u8"تأخّرت المحطة، في انتظارها منذ %1 ث؛ يُستأنف البث تلقائيًا").arg(s.waitedMs / 1000);
     },
     [](const PlayerStatus &) { return text(u8"تأخّرت المحطة، في انتظارها؛ يُستأنف البث تلقائيًا"); }},
};

constexpr bool eachStateHasItsText()
{
    for (std::size_t i = 0; i < std::size(kStatusTexts); ++i)
        if (std::size_t(kStatusTexts[i].state) != i)
            return false;
    return std::size(kStatusTexts) == std::size_t(PlaybackState::Waiting) + 1;
}
static_assert(eachStateHasItsText(), "one status text per PlaybackState, in its order");

const StatusText &statusText(PlaybackState state)
{
    const auto i = std::size_t(state);
    return i < std::size(kStatusTexts) ? kStatusTexts[i] : kStatusTexts[0];
}

// What the play button shows and is called for each thing it can do.
struct ControlText {
    PrimaryControl control;
    TransportIcon icon;
    const char8_t *name; // nullptr: the Stop button's own name
};
constexpr ControlText kControlTexts[] = {
    {PrimaryControl::Open, TransportIcon::Play, u8"تشغيل"},
    {PrimaryControl::Resume, TransportIcon::Play, u8"تشغيل"},
    {PrimaryControl::Pause, TransportIcon::Pause, u8"إيقاف مؤقت"},
    {PrimaryControl::Stop, TransportIcon::Stop, nullptr},
    {PrimaryControl::None, TransportIcon::Play, u8"تشغيل"},
};

// The line starts with the station's caption (isolated) where the state table says so.
QString withCaption(const PlayerStatus &status, const QString &stationCaption, const QString &said)
{
    QString line = kRightToLeftMark;
    if (!stationCaption.isEmpty() && stateInfo(status.state).namesStation)
        line += kFirstStrongIsolate + stationCaption + kPopIsolate + QStringLiteral(" — ");
    return line + said;
}

} // namespace

QString playerLabel(PlayerLabel label)
{
    for (const LabelText &l : kLabels)
        if (l.label == label)
            return text(l.text);
    return {};
}

PrimaryAction primaryAction(PlaybackState state)
{
    const PrimaryControl control = stateInfo(state).primary;
    for (const ControlText &c : kControlTexts)
        if (c.control == control)
            return {control, c.icon, c.name ? text(c.name) : playerLabel(PlayerLabel::Stop)};
    return {};
}

QString describeStatus(const PlayerStatus &s, bool forDisplay)
{
    return statusText(s.state).shown(s, forDisplay);
}

// The line reads right to left whatever it begins with (a station caption may be Latin).
QString statusLine(const PlayerStatus &status, const QString &stationCaption)
{
    return withCaption(status, stationCaption, describeStatus(status, true));
}

QString spokenStatusLine(const PlayerStatus &status, const QString &stationCaption)
{
    const StatusText &t = statusText(status.state);
    return t.spoken ? withCaption(status, stationCaption, t.spoken(status)) : statusLine(status, stationCaption);
}

QString cushionText(const PlayerStatus &status)
{
    if (!stateInfo(status.state).showsCushion || status.cushionMs < 0)
        return {};
    const int tenths = int((qint64(status.cushionMs) + 50) / 100); // rounded to a tenth of a second
    return text(u8"الصوت المخزّن: %1.%2 ث").arg(tenths / 10).arg(tenths % 10);
}

QString statusToolTip(const PlayerStatus &status, const QString &stationCaption)
{
    QString tip = statusLine(status, stationCaption);
    if (const Said help = statusText(status.state).help)
        tip += u'\n' + help(status);
    const QString cushion = cushionText(status);
    if (!cushion.isEmpty())
        tip += u'\n' + cushion;
    return tip;
}

QString statusLineDescription(const PlayerStatus &status, const QString &stationCaption)
{
    const QString cushion = cushionText(status);
    const QString what =
        playerLabel(PlayerLabel::StatusLine) + QStringLiteral(": ") + statusLine(status, stationCaption);
    return cushion.isEmpty() ? what : what + QStringLiteral(". ") + cushion;
}

namespace {

// "1:05" or "1:02:05".
QString clockText(qint64 seconds)
{
    const qint64 h = seconds / 3600, m = seconds / 60 % 60, sec = seconds % 60;
    const QString ms = QStringLiteral("%1:%2").arg(h > 0 ? QStringLiteral("%1").arg(m, 2, 10, QChar(u'0'))
                                                         : QString::number(m))
                           .arg(sec, 2, 10, QChar(u'0'));
    return h > 0 ? QString::number(h) + u':' + ms : ms;
}

} // namespace

QString recordingNote(qint64 ms, qint64 bytes)
{
    const double mb = double(bytes) / (1024.0 * 1024.0);
    const QString size = mb >= 1.0 ? text(u8"%1 م.ب").arg(mb, 0, 'f', 1)
                                   : text(u8"%1 ك.ب").arg((bytes + 1023) / 1024);
    return text(u8"التسجيل: %1، %2").arg(clockText(ms / 1000), size);
}

QString recordingFailedNote(const QString &reason)
{
    return text(u8"توقّف التسجيل: %1").arg(reason);
}

QString sleepNote(qint64 msLeft)
{
    return text(u8"يتوقّف التشغيل بعد %1").arg(clockText((qMax<qint64>(0, msLeft) + 999) / 1000));
}

QString sleepMinutesLabel(int minutes)
{
    return text(u8"%1 دقيقة").arg(minutes);
}

} // namespace lumora
