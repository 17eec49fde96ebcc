// The player as the station page uses it, on a recording stand-in for libVLC: what reaches
// the engine, in which order, with exactly which address; the player's own controls and its
// Arabic status line; playStation.

#include "app/play_station.h"
#include "contrast.h"
#include "player/widget/player_control.h"
#include "player/widget/status_line.h"
#include "tests/support/context_menu.h"
#include "tests/support/recording_backend.h"
#include "tests/support/scoped_environment.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

using namespace lumora;
using namespace lumora::test;

namespace {

// Text without Unicode's directional marks and isolates, which only steer its layout.
QString withoutMarks(QString text)
{
    for (const char16_t mark : {u'\u200e', u'\u200f', u'\u2066', u'\u2067', u'\u2068', u'\u2069'})
        text.remove(QChar(mark));
    return text;
}

struct Recorded : RecordedPlayer {
    using RecordedPlayer::RecordedPlayer;
    // The status line as a reader sees it: its characters without the directional marks.
    QString statusLine() const { return withoutMarks(player->findChild<QLabel *>("statusLine")->text()); }
    template <typename T> T *child(const char *name) const { return player->findChild<T *>(name); }
};

// A complete configuration: every key gets a value that addressOf accepts.
EndpointTable completeTable()
{
    EndpointTable t;
    for (const QString &key : EndpointTable::allKeys()) {
        switch (*EndpointTable::keyType(key)) {
        case EndpointTable::KeyType::Endpoint:
            t.set(key, key == u"E03" ? QStringLiteral("media.example.net")
                                     : QStringLiteral("127.0.0.1:%1").arg(8000 + key.mid(1).toInt()));
            break;
        case EndpointTable::KeyType::Id: t.set(key, QStringLiteral("0123456789abcdef0123456789abcdef")); break;
        case EndpointTable::KeyType::Stream: t.set(key, QStringLiteral("{12345678-1234-1234-1234-123456789abc}")); break;
        case EndpointTable::KeyType::Name: t.set(key, QStringLiteral("example")); break;
        case EndpointTable::KeyType::Override: // optional keys: left unset
        case EndpointTable::KeyType::BitRate: break;
        }
    }
    return t;
}

} // namespace

class TestPlayerControl : public QObject {
    Q_OBJECT

private slots:
    void createdIdleWithStoredSettings();
    void urlIsKeptExactly_data();
    void urlIsKeptExactly();
    void playStationStopsThenWrites();
    void everyStationReachesItsOwnPlayerWithItsAddress();
    void stationWithoutAddressStopsAndSaysWhichKeys();
    void statusLineInArabic_data();
    void statusLineInArabic();
    void ownControls();
    void settingsShapeTheInterface();
    void statusSaysWhyAndWhatToDo_data();
    void statusSaysWhyAndWhatToDo();
    void statusNamesTheStationAndShowsTitlesAsPlainText();
    void firstRunLeadsToTheEndpointFile();
    void contextMenuNeverOffersTheOpposite();
    void everyControlIsNamedForScreenReaders();
    void screenReaderHearsEachRealChangeOnce();
    void lateStationIsWaitedForNotPlaying();
    void rejoiningSaysTheTryAndTheNextOne();
    void cushionIsShownButNeverAnnounced();
    void keyboardReachesEveryControlAndLeavesInOnePress();
    void readableInEveryState();
};

void TestPlayerControl::createdIdleWithStoredSettings()
{
    Recorded r;
    QCOMPARE(r.player->objectName(), QString("WindowsMediaPlayer1"));
    QCOMPARE(r.player->size(), QSize(465, 97));
    QCOMPARE(r.player->sizeHint(), QSize(465, 97));
    QCOMPARE(r.player->URL(), QString());
    QCOMPARE(r.player->status().state, PlaybackState::Idle);
    QCOMPARE(r.statusLine(), QString::fromUtf8("جاهز"));
    QVERIFY(r.backend->actions().isEmpty()); // nothing opened, nothing stopped

    const PlayerSettings &s = r.backend->configured;
    QCOMPARE(s.volume, 50);
    QCOMPARE(s.mute, false);
    QCOMPARE(s.rate, 1.0);
    QCOMPARE(s.playCount, 1);
    QCOMPARE(s.stretchToFit, false);
    QCOMPARE(r.child<QSlider>("volumeSlider")->value(), 50);
    QCOMPARE(r.child<QToolButton>("muteButton")->toolTip(), QString::fromUtf8("كتم الصوت"));
    QVERIFY(!r.child<QSlider>("positionBar")->isEnabled());
    QVERIFY(r.child<QSlider>("positionBar")->isVisibleTo(r.player.get()));
    QCOMPARE(r.child<QToolButton>("playPauseButton")->toolTip(), QString::fromUtf8("تشغيل"));
    QVERIFY(!r.child<QToolButton>("playPauseButton")->icon().isNull());
    QCOMPARE(r.player->contextMenuPolicy(), Qt::DefaultContextMenu);
    QCOMPARE(r.player->layoutDirection(), Qt::RightToLeft);

    // stop on an idle player does nothing visible.
    r.player->stop();
    QCOMPARE(r.backend->actions(), QStringList{"stop"});
}

void TestPlayerControl::urlIsKeptExactly_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("arabic letters") << QString::fromUtf8("http://h/game/game/701/إذاعة_راديو_إسماعيلية_مول.html");
    QTest::newRow("spaces") << "http://h/Radio Sawa Live/live.asx";
    QTest::newRow("%20") << "http://h/Radio%20Orient/video.asx";
    QTest::newRow("mms inside a query") << "http://h/players/playasx.php?url=mms://m.example/live";
    QTest::newRow("ends with the port") << "http://127.0.0.1:8007";
    QTest::newRow("ends with /") << "http://h/";
    QTest::newRow("mms") << "mms://h/SootArab";
    QTest::newRow("query without key") << "http://h/listen.php?0123456789abcdef0123456789abcdef";
}

void TestPlayerControl::urlIsKeptExactly()
{
    QFETCH(QString, address);
    Recorded r;
    r.player->setURL(address);
    QCOMPARE(r.player->URL(), address);
    QCOMPARE(r.player->property("URL").toString(), address);
    QCOMPARE(r.backend->actions(), QStringList{"open:" + address});
    // The same address again opens it again.
    r.player->setURL(address);
    QCOMPARE(r.backend->actions(), (QStringList{"open:" + address, "open:" + address}));
}

void TestPlayerControl::playStationStopsThenWrites()
{
    Recorded r;
    const Station &station = *findStation(Page::Form2, 11);
    const EndpointTable table = completeTable();
    const QString address = addressOf(station, table).text;
    QVERIFY(address.contains(QString::fromUtf8("إذاعة_راديو")));

    playStation(*r.player, station, table);
    QCOMPARE(r.backend->actions(), (QStringList{"stop", "open:" + address}));
    QCOMPARE(r.player->URL(), address);
    playStation(*r.player, station, table); // the station already playing: stop, open again
    const Station &other = *findStation(Page::Form2, 16);
    playStation(*r.player, other, table);
    const QString otherAddress = addressOf(other, table).text;
    QCOMPARE(r.backend->actions(), (QStringList{"stop", "open:" + address, "stop", "open:" + address,
                                                "stop", "open:" + otherAddress}));
    QCOMPARE(r.player->URL(), otherAddress);
}

void TestPlayerControl::everyStationReachesItsOwnPlayerWithItsAddress()
{
    // One player per page; every station of the catalogue played on its page's player.
    const EndpointTable table = completeTable();
    std::map<Page, std::unique_ptr<Recorded>> pages;
    for (const Station &s : allStations())
        if (!pages.count(s.page))
            pages[s.page] = std::make_unique<Recorded>();
    QCOMPARE(int(pages.size()), 17);

    int played = 0;
    for (const Station &s : allStations()) {
        std::map<Page, QStringList> before;
        for (auto &[page, r] : pages)
            before[page] = r->backend->actions();
        playStation(*pages[s.page]->player, s, table);
        const QString address = addressOf(s, table).text;
        for (auto &[page, r] : pages) {
            QStringList now = r->backend->actions();
            if (page == s.page)
                QCOMPARE(now.mid(before[page].size()), (QStringList{"stop", "open:" + address}));
            else
                QCOMPARE(now.size(), before[page].size());
        }
        ++played;
    }
    QCOMPARE(played, 158);
}

void TestPlayerControl::stationWithoutAddressStopsAndSaysWhichKeys()
{
    Recorded r;
    EndpointTable table = completeTable();
    const Station &good = *findStation(Page::Form2, 3);
    playStation(*r.player, good, table);

    EndpointTable partial;
    partial.set("E04", "radio.example.org");
    const Station &incomplete = *findStation(Page::Form2, 5); // mms://E05/live_{account}_{domain}_...
    playStation(*r.player, incomplete, partial); // no exception
    QCOMPARE(r.backend->actions().mid(2), QStringList{"stop"});
    QCOMPARE(r.player->status().state, PlaybackState::NoAddress);
    QCOMPARE(r.player->status().missingKeys,
             (QStringList{"E05", "Form2.Command5.account", "Form2.Command5.domain"}));
    QVERIFY(r.player->findChild<QLabel *>("statusLine")->toolTip().contains(
        "E05, Form2.Command5.account, Form2.Command5.domain"));

    // The page's other stations still play.
    playStation(*r.player, *findStation(Page::Form2, 4), partial);
    QCOMPARE(r.backend->actions().last(), QString("open:http://radio.example.org/live"));
}

void TestPlayerControl::statusLineInArabic_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("opening") << int(PlaybackState::Opening) << 0 << "" << QString::fromUtf8("جارٍ الفتح…");
    QTest::newRow("buffering") << int(PlaybackState::Buffering) << 42 << "" << QString::fromUtf8("جارٍ التخزين المؤقت 42٪");
    QTest::newRow("playing") << int(PlaybackState::Playing) << 0 << "" << QString::fromUtf8("قيد التشغيل");
    QTest::newRow("playing with title") << int(PlaybackState::Playing) << 0 << "Radio Sawa - News"
                                        << QString::fromUtf8("قيد التشغيل: Radio Sawa - News");
    QTest::newRow("paused") << int(PlaybackState::Paused) << 0 << "" << QString::fromUtf8("إيقاف مؤقت");
    QTest::newRow("stopped") << int(PlaybackState::Stopped) << 0 << "" << QString::fromUtf8("متوقف");
    QTest::newRow("ended") << int(PlaybackState::Ended) << 0 << "" << QString::fromUtf8("انتهى");
    QTest::newRow("cannot open") << int(PlaybackState::CannotOpen) << 0 << "" << QString::fromUtf8("تعذّر فتح العنوان");
    QTest::newRow("title with markup") << int(PlaybackState::Playing) << 0 << "<b>Hits</b> &amp; <img src=x>"
                                       << QString::fromUtf8("قيد التشغيل: <b>Hits</b> &amp; <img src=x>");
}

void TestPlayerControl::statusLineInArabic()
{
    QFETCH(int, state);
    QFETCH(int, percent);
    QFETCH(QString, title);
    QFETCH(QString, text);
    Recorded r;
    r.backend->publish(PlaybackState(state), percent, title);
    QCOMPARE(r.player->statusText(), text);
    QCOMPARE(r.statusLine(), text);
    QCOMPARE(r.child<QLabel>("statusLine")->textFormat(), Qt::PlainText);
}

void TestPlayerControl::ownControls()
{
    Recorded r;
    auto *play = r.child<QToolButton>("playPauseButton");
    r.player->setURL("http://h/live");
    r.backend->publish(PlaybackState::Playing);
    QCOMPARE(play->toolTip(), QString::fromUtf8("إيقاف مؤقت"));
    play->click();
    QCOMPARE(r.backend->calls.last(), QString("pause"));
    r.backend->publish(PlaybackState::Paused);
    play->click();
    QCOMPARE(r.backend->calls.last(), QString("resume"));
    r.child<QToolButton>("stopButton")->click();
    QCOMPARE(r.backend->calls.last(), QString("stop"));
    QCOMPARE(r.statusLine(), QString::fromUtf8("متوقف"));
    play->click(); // stopped: plays the player's address again
    QCOMPARE(r.backend->calls.last(), QString("open:http://h/live"));
    r.child<QToolButton>("muteButton")->click();
    QCOMPARE(r.backend->calls.last(), QString("mute:1"));
    QCOMPARE(r.child<QToolButton>("muteButton")->toolTip(), QString::fromUtf8("إلغاء كتم الصوت"));
    r.child<QSlider>("volumeSlider")->setValue(70);
    QCOMPARE(r.backend->calls.last(), QString("volume:70"));

    // The engine says the stream can seek: the position bar becomes active and seeks.
    emit r.backend->seekableChanged(true);
    auto *bar = r.child<QSlider>("positionBar");
    QVERIFY(bar->isEnabled());
    emit r.backend->positionChanged(0.25);
    QCOMPARE(bar->value(), 250);
}

void TestPlayerControl::settingsShapeTheInterface()
{
    PlayerSettings s = PlayerSettings::stored();
    s.enabled = false;
    s.enableContextMenu = false;
    s.uiMode = "none";
    s.volume = 20;
    s.mute = true;
    Recorded r(s);
    QCOMPARE(r.backend->configured.volume, 20);
    QCOMPARE(r.child<QSlider>("volumeSlider")->value(), 20);
    QCOMPARE(r.child<QToolButton>("muteButton")->toolTip(), QString::fromUtf8("إلغاء كتم الصوت"));
    QVERIFY(!r.child<QToolButton>("stopButton")->isEnabled());
    QVERIFY(!r.child<QToolButton>("stopButton")->isVisibleTo(r.player.get()));
    QCOMPARE(r.player->contextMenuPolicy(), Qt::NoContextMenu);
    // stop and URL work whatever the interface shows.
    r.player->setURL("http://h/x");
    QCOMPARE(r.backend->actions(), QStringList{"open:http://h/x"});
}

namespace {

PlayerStatus failed(PlaybackState state, OpenFailure failure, int serverStatus = 0)
{
    PlayerStatus s;
    s.state = state;
    s.failure = failure;
    s.serverStatus = serverStatus;
    return s;
}

// Runs a context menu of the player as a right click opens it and gives back its items
// ("text" or "text (disabled)"), then triggers the item whose text is chosen, if any.
// The items of the player's context menu that work the transport: those before the first
// separator; the one named choose is chosen.
QStringList contextMenuItems(PlayerControl *player, const QString &choose = {})
{
    const QStringList items = contextMenu(player, choose);
    return items.mid(0, items.contains(QStringLiteral("-")) ? items.indexOf(QStringLiteral("-")) : items.size());
}

// Takes the addresses QDesktopServices would hand to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
    Q_INVOKABLE void open(const QUrl &url) { urls << url; }
};

// The player on a page of its own, first in the focus order before a station button.
struct PlayerPage {
    PlayerPage()
    {
        auto b = std::make_unique<RecordingBackend>();
        backend = b.get();
        window.setLayoutDirection(Qt::RightToLeft);
        auto *column = new QVBoxLayout(&window);
        player = new PlayerControl(PlayerSettings::stored(), std::move(b), &window);
        column->addWidget(player);
        command1 = new QPushButton(QStringLiteral("Command1"), &window);
        column->addWidget(command1);
        QWidget::setTabOrder(player, command1);
        window.show();
        QApplication::setActiveWindow(&window);
    }
    QWidget *child(const char *name) const { return player->findChild<QWidget *>(name); }

    QWidget window;
    PlayerControl *player = nullptr;
    QPushButton *command1 = nullptr;
    RecordingBackend *backend = nullptr;
};

// The status line as the accessibility tree gives it, without directional marks: its name,
// which screen readers announce when it changes, and its description. heard collects the
// names one after another, each change once, as listen() is called after each status.
struct AccessibleLine {
    explicit AccessibleLine(QWidget *line) : a(QAccessible::queryAccessibleInterface(line)) {}
    QString name() const { return withoutMarks(a->text(QAccessible::Name)); }
    QString description() const { return withoutMarks(a->text(QAccessible::Description)); }
    void listen()
    {
        if (heard.isEmpty() || heard.last() != name())
            heard << name();
    }
    QAccessibleInterface *a;
    QStringList heard;
};

// The longest caption of the catalogue: a status line that fits with it fits with any.
const Station &longestCaptioned()
{
    const Station *longest = &allStations().front();
    for (const Station &s : allStations())
        if (s.caption().size() > longest->caption().size())
            longest = &s;
    return *longest;
}

} // namespace

void TestPlayerControl::statusSaysWhyAndWhatToDo_data()
{
    QTest::addColumn<PlayerStatus>("status");
    QTest::addColumn<QString>("text");
    const auto cannot = [](OpenFailure f, int code = 0) { return failed(PlaybackState::CannotOpen, f, code); };
    QTest::newRow("host not found") << cannot(OpenFailure::HostNotFound)
        << QString::fromUtf8("تعذّر فتح المحطة: اسم الخادم غير معروف. تحقّق من اتصالك بالإنترنت ومن عنوان المحطة في ملف الإعداد.");
    QTest::newRow("refused") << cannot(OpenFailure::Refused)
        << QString::fromUtf8("تعذّر فتح المحطة: الخادم رفض الاتصال. ربما توقّفت المحطة عن البث؛ حاول لاحقًا.");
    QTest::newRow("no answer") << cannot(OpenFailure::NoAnswer)
        << QString::fromUtf8("تعذّر فتح المحطة: الخادم لا يجيب. تحقّق من اتصالك بالإنترنت أو حاول لاحقًا.");
    QTest::newRow("not found") << cannot(OpenFailure::NotFound)
        << QString::fromUtf8("تعذّر فتح المحطة: المحطة غير موجودة على الخادم. ربما تغيّر عنوانها.");
    QTest::newRow("server error") << cannot(OpenFailure::ServerError, 503)
        << QString::fromUtf8("تعذّر فتح المحطة: خطأ في الخادم (503). حاول لاحقًا.");
    QTest::newRow("not a stream") << cannot(OpenFailure::NotAStream)
        << QString::fromUtf8("تعذّر فتح المحطة: ما أرسله الخادم ليس بثًّا صوتيًا. ربما تغيّر عنوان المحطة.");
    QTest::newRow("self-signed certificate") << cannot(OpenFailure::CertificateSelfSigned)
        << QString::fromUtf8("تعذّر فتح المحطة: شهادة المحطة غير موثوقة: موقّعة ذاتيًا. لا يتصل Lumora بمحطة لا تثبت هويتها؛ ربما تغيّر عنوان المحطة.");
    QTest::newRow("certificate for another host") << cannot(OpenFailure::CertificateOtherHost)
        << QString::fromUtf8("تعذّر فتح المحطة: شهادة المحطة غير موثوقة: صادرة لخادم آخر. لا يتصل Lumora بمحطة لا تثبت هويتها؛ ربما تغيّر عنوان المحطة.");
    QTest::newRow("proxy asks for credentials") << cannot(OpenFailure::ProxyCredentials)
        << QString::fromUtf8("تعذّر فتح المحطة: الخادم الوسيط (proxy) يطلب اسم مستخدم وكلمة مرور صحيحين. أضفهما إلى عنوانه في إعداد النظام: http://user:password@host:port.");
    QTest::newRow("lost, no answer") << failed(PlaybackState::Lost, OpenFailure::NoAnswer)
        << QString::fromUtf8("انقطع البث وتعذّرت إعادة الاتصال: الخادم لا يجيب. تحقّق من اتصالك بالإنترنت أو حاول لاحقًا.");
    QTest::newRow("lost, reason unknown") << failed(PlaybackState::Lost, OpenFailure::None)
        << QString::fromUtf8("انقطع البث وتعذّرت إعادة الاتصال");
    QTest::newRow("no sound device") << failed(PlaybackState::NoSoundDevice, OpenFailure::None)
        << QString::fromUtf8("لا يوجد جهاز صوت: البث يعمل ولا يُسمع. صِل سمّاعة أو شغّل خادم الصوت، ثم شغّل المحطة من جديد.");
    QTest::newRow("waiting") << PlayerStatus{.state = PlaybackState::Waiting, .waitedMs = 7900}
        << QString::fromUtf8("تأخّرت المحطة، في انتظارها منذ 7 ث؛ يُستأنف البث تلقائيًا");
    QTest::newRow("next try in 2 s") << PlayerStatus{.state = PlaybackState::Reconnecting, .attempt = 2, .nextTryInMs = 1200}
        << QString::fromUtf8("انقطع البث، إعادة الاتصال بعد 2 ث (المحاولة 2)");
    QTest::newRow("try under way") << PlayerStatus{.state = PlaybackState::Reconnecting, .attempt = 3}
        << QString::fromUtf8("انقطع البث، جارٍ إعادة الاتصال (المحاولة 3)…");
    QTest::newRow("network down, next try") << PlayerStatus{.state = PlaybackState::Reconnecting, .attempt = 14,
                                                            .nextTryInMs = 30000, .networkDown = true}
        << QString::fromUtf8("الشبكة غير متاحة؛ يواصل Lumora المحاولة وحده حتى تعود (المحاولة 14، التالية بعد 30 ث)");
    QTest::newRow("network down, try under way") << PlayerStatus{.state = PlaybackState::Reconnecting, .attempt = 15,
                                                                 .networkDown = true}
        << QString::fromUtf8("الشبكة غير متاحة؛ يواصل Lumora المحاولة وحده حتى تعود (المحاولة 15 جارية)");
}

void TestPlayerControl::statusSaysWhyAndWhatToDo()
{
    QFETCH(PlayerStatus, status);
    QFETCH(QString, text);
    Recorded r;
    emit r.backend->statusChanged(status);
    QCOMPARE(r.player->statusText(), text);
    QCOMPARE(withoutMarks(r.player->statusLineText()), text);
    QCOMPARE(withoutMarks(r.child<QLabel>("statusLine")->toolTip()), text);
    // The line shows it whole, on two lines where it needs them.
    QCOMPARE(r.statusLine(), text);
}

void TestPlayerControl::statusNamesTheStationAndShowsTitlesAsPlainText()
{
    Recorded r;
    const Station &station = *findStation(Page::Form4, 3);
    playStation(*r.player, station, completeTable());
    const QString caption = station.caption();
    QCOMPARE(withoutMarks(r.player->statusLineText()), caption + QString::fromUtf8(" — جارٍ الفتح…"));
    r.backend->publish(PlaybackState::Playing, 0, "<i>Live</i> & <a href=x>news</a>");
    const QString playing = caption + QString::fromUtf8(" — قيد التشغيل: <i>Live</i> & <a href=x>news</a>");
    QCOMPARE(withoutMarks(r.player->statusLineText()), playing);
    QCOMPARE(r.statusLine(), playing);
    QCOMPARE(r.child<QLabel>("statusLine")->textFormat(), Qt::PlainText);
    QCOMPARE(withoutMarks(r.child<QLabel>("statusLine")->toolTip()), playing);
    // The line reads right to left though the caption is Latin, and the caption and the title
    // are isolated from the Arabic around them.
    QCOMPARE(r.player->statusLineText(),
             QString(u'\u200f') + u'\u2068' + caption + u'\u2069' + QString::fromUtf8(" — قيد التشغيل: ")
                 + u'\u2068' + "<i>Live</i> & <a href=x>news</a>" + u'\u2069');
    emit r.backend->statusChanged(failed(PlaybackState::CannotOpen, OpenFailure::Refused));
    QVERIFY(withoutMarks(r.player->statusLineText()).startsWith(caption + QString::fromUtf8(" — تعذّر فتح المحطة: ")));
    // Stopped by the user: the state alone.
    r.player->ownStop();
    QCOMPARE(withoutMarks(r.player->statusLineText()), QString::fromUtf8("متوقف"));
}

void TestPlayerControl::firstRunLeadsToTheEndpointFile()
{
    QTemporaryDir dir;
    // A long home, as some listeners have: the path alone is wider than the line.
    const QString home = dir.filePath(QStringLiteral(
        "home-of-a-listener-with-a-long-name/.config-in-a-folder-whose-name/goes-on-and-on-for-a-while"));
    ScopedEnvironment env;
    env.set("XDG_CONFIG_HOME", home);
    const QString file = home + QStringLiteral("/lumora/endpoints.conf");
    // The default font, and a wider one: the line holds the whole path with either.
    const QFont defaultFont = QApplication::font();
    const QFont wide = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (const QFont &font : {defaultFont, wide}) {
        QApplication::setFont(font);
        Recorded r;
        auto *line = r.child<StatusLine>("statusLine");
        playStation(*r.player, *findStation(Page::Form2, 5), EndpointTable{});
        QCOMPARE(r.player->status().state, PlaybackState::NoAddress);
        QCOMPARE(withoutMarks(r.player->statusLineText()), QString::fromUtf8("لم تُعَدّ المحطات بعد: أنشئ الملف ") + file);
        QCOMPARE(r.statusLine(), withoutMarks(r.player->statusLineText())); // the whole path is on the line
        QVERIFY2(line->showsWhole(), qPrintable(font.family()));            // and all of it is seen
        QVERIFY(line->shownPixelSize() >= StatusLine::kSmallestPixelSize);
        QVERIFY(r.player->statusLineText().endsWith(u'\u2066' + file + u'\u2069')); // "/" stays at its start
        QVERIFY(withoutMarks(line->accessibleDescription()).contains(file));
        const QStringList tip = line->toolTip().split('\n');
        QCOMPARE(tip.size(), 5);
        QCOMPARE(tip[0], r.player->statusLineText());
        QCOMPARE(tip[1], QString::fromUtf8("المفاتيح الناقصة: E05, Form2.Command5.account, Form2.Command5.domain"));
        QVERIFY(tip[2].endsWith(": lumora-catalogue init"));
        QVERIFY(tip[4].endsWith(": lumora-catalogue check")); // the file's problems are listed there
    }
    QApplication::setFont(defaultFont);

    Recorded r;
    playStation(*r.player, *findStation(Page::Form2, 5), EndpointTable{});
    // The play button and the menu do not start the station played before.
    r.child<QToolButton>("playPauseButton")->click();
    QCOMPARE(r.backend->actions(), QStringList{"stop"});
    const QString copyPath = QString::fromUtf8("نسخ مسار ملف الإعداد");
    const QString openFolder = QString::fromUtf8("فتح مجلد ملف الإعداد");
    const QStringList items = contextMenu(r.player.get(), copyPath);
    QCOMPARE(items.value(0), QString::fromUtf8("تشغيل (disabled)"));
    QVERIFY2(items.contains(copyPath) && items.contains(openFolder), qPrintable(items.join(", ")));
    QCOMPARE(QGuiApplication::clipboard()->text(), file);
    // Neither the file nor its folders exist yet: the folder opened is the nearest there is,
    // and nothing is created for it.
    UrlCatcher opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    contextMenu(r.player.get(), openFolder);
    QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
    QVERIFY(!QFileInfo::exists(home));

    // The file exists but lacks this station's keys.
    QVERIFY(QDir().mkpath(home + QStringLiteral("/lumora")));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    playStation(*r.player, *findStation(Page::Form2, 5), EndpointTable{});
    QCOMPARE(withoutMarks(r.player->statusLineText()), QString::fromUtf8("عنوان هذه المحطة غير مُعَدّ في الملف ") + file);
    contextMenu(r.player.get(), openFolder);
    QCOMPARE(opened.urls.last(), QUrl::fromLocalFile(home + QStringLiteral("/lumora")));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // A station that plays offers neither.
    r.backend->publish(PlaybackState::Playing);
    QVERIFY(!contextMenu(r.player.get()).contains(copyPath));
}

void TestPlayerControl::contextMenuNeverOffersTheOpposite()
{
    const QString play = QString::fromUtf8("تشغيل");
    const QString pause = QString::fromUtf8("إيقاف مؤقت");
    const QString stop = QString::fromUtf8("إيقاف");
    const QString mute = QString::fromUtf8("كتم الصوت");
    Recorded r;
    QCOMPARE(contextMenuItems(r.player.get()), (QStringList{play + " (disabled)", stop, mute}));
    r.player->setURL("http://h/live");
    // Opening and rejoining: the first item stops, and says so.
    QCOMPARE(contextMenuItems(r.player.get()), (QStringList{stop, mute}));
    QCOMPARE(r.child<QToolButton>("playPauseButton")->toolTip(), stop);
    PlayerStatus rejoining;
    rejoining.state = PlaybackState::Reconnecting;
    rejoining.attempt = 2;
    emit r.backend->statusChanged(rejoining);
    QCOMPARE(contextMenuItems(r.player.get(), stop), (QStringList{stop, mute}));
    QCOMPARE(r.backend->calls.last(), QString("stop"));
    QCOMPARE(r.player->status().state, PlaybackState::Stopped);
    QCOMPARE(contextMenuItems(r.player.get(), play), (QStringList{play, stop, mute}));
    QCOMPARE(r.backend->calls.last(), QString("open:http://h/live"));
    r.backend->publish(PlaybackState::Playing);
    QCOMPARE(contextMenuItems(r.player.get(), pause), (QStringList{pause, stop, mute}));
    QCOMPARE(r.backend->calls.last(), QString("pause"));
    r.backend->publish(PlaybackState::Paused);
    QCOMPARE(contextMenuItems(r.player.get(), play), (QStringList{play, stop, mute}));
    QCOMPARE(r.backend->calls.last(), QString("resume"));
    emit r.backend->statusChanged(failed(PlaybackState::CannotOpen, OpenFailure::NoAnswer));
    QCOMPARE(contextMenuItems(r.player.get()), (QStringList{play, stop, mute}));
}

void TestPlayerControl::everyControlIsNamedForScreenReaders()
{
    Recorded r;
    struct Expected {
        const char *object;
        QAccessible::Role role;
    };
    const Expected controls[] = {
        {"playPauseButton", QAccessible::Button}, {"stopButton", QAccessible::Button},
        {"muteButton", QAccessible::Button},      {"volumeSlider", QAccessible::Slider},
        {"positionBar", QAccessible::Slider},     {"playerControls", QAccessible::ToolBar},
        {"statusLine", QAccessible::StaticText},
    };
    for (const Expected &e : controls) {
        QWidget *w = r.child<QWidget>(e.object);
        QVERIFY2(w, e.object);
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        QVERIFY2(a, e.object);
        QVERIFY2(!a->text(QAccessible::Name).isEmpty(), e.object);
        QCOMPARE(a->role(), e.role);
    }
    QAccessibleInterface *play = QAccessible::queryAccessibleInterface(r.child<QWidget>("playPauseButton"));
    QCOMPARE(play->text(QAccessible::Name), QString::fromUtf8("تشغيل"));
    r.player->setURL("http://h/live");
    r.backend->publish(PlaybackState::Playing);
    QCOMPARE(play->text(QAccessible::Name), QString::fromUtf8("إيقاف مؤقت"));
    QCOMPARE(withoutMarks(QAccessible::queryAccessibleInterface(r.child<QWidget>("statusLine"))->text(QAccessible::Name)),
             QString::fromUtf8("قيد التشغيل"));
    r.child<QToolButton>("muteButton")->click();
    QCOMPARE(QAccessible::queryAccessibleInterface(r.child<QWidget>("muteButton"))->text(QAccessible::Name),
             QString::fromUtf8("إلغاء كتم الصوت"));
}

void TestPlayerControl::screenReaderHearsEachRealChangeOnce()
{
    Recorded r;
    QWidget *line = r.child<QWidget>("statusLine");
    QSignalSpy announced(r.player.get(), &PlayerControl::statusAnnounced);
    r.player->setURL("http://h/live");                              // opening: 1
    for (int percent = 0; percent <= 100; percent += 5)              // buffering: not again
        r.backend->publish(PlaybackState::Buffering, percent);
    for (int i = 0; i < 20; ++i)                                     // playing: once
        r.backend->publish(PlaybackState::Playing, 0, "News");
    r.backend->publish(PlaybackState::Playing, 0, "Music");          // a new title: once
    emit r.backend->positionChanged(0.5);
    r.player->resize(r.player->width() - 40, r.player->height());    // a new width: nothing
    QApplication::processEvents();
    QCOMPARE(announced.size(), 3);
    QCOMPARE(withoutMarks(announced[0][0].toString()), QString::fromUtf8("جارٍ الفتح…"));
    QCOMPARE(withoutMarks(announced[1][0].toString()), QString::fromUtf8("قيد التشغيل: News"));
    QCOMPARE(withoutMarks(announced[2][0].toString()), QString::fromUtf8("قيد التشغيل: Music"));
    QCOMPARE(withoutMarks(QAccessible::queryAccessibleInterface(line)->text(QAccessible::Name)),
             QString::fromUtf8("قيد التشغيل: Music"));
    // While the line itself shows the percentage.
    r.backend->publish(PlaybackState::Buffering, 40);
    QCOMPARE(r.statusLine(), QString::fromUtf8("جارٍ التخزين المؤقت 40٪"));
    QCOMPARE(announced.size(), 4);
    QCOMPARE(withoutMarks(announced[3][0].toString()), QString::fromUtf8("جارٍ الفتح…"));
}

void TestPlayerControl::lateStationIsWaitedForNotPlaying()
{
    Recorded r;
    AccessibleLine line(r.child<QWidget>("statusLine"));
    const Station &station = longestCaptioned();
    const QString caption = station.caption() + QString::fromUtf8(" — ");
    playStation(*r.player, station, completeTable());
    r.backend->publish(PlaybackState::Playing, 0, "News");
    QSignalSpy announced(r.player.get(), &PlayerControl::statusAnnounced);

    // The data is late: the line counts the seconds, whole beside the longest caption, and
    // never says "playing" over the silence. A screen reader hears the stall once, without
    // the seconds that tick.
    for (int waited = 1500; waited <= 12500; waited += 1000) {
        emit r.backend->statusChanged(PlayerStatus{.state = PlaybackState::Waiting, .title = "News", .waitedMs = waited});
        line.listen();
    }
    const QString shown = caption + QString::fromUtf8("تأخّرت المحطة، في انتظارها منذ 12 ث؛ يُستأنف البث تلقائيًا");
    QCOMPARE(withoutMarks(r.player->statusLineText()), shown);
    QCOMPARE(r.statusLine(), shown);
    QVERIFY(!r.statusLine().contains(QString::fromUtf8("قيد التشغيل")));
    QCOMPARE(line.heard, QStringList{caption + QString::fromUtf8("تأخّرت المحطة، في انتظارها؛ يُستأنف البث تلقائيًا")});
    QCOMPARE(announced.size(), 1);

    // It is still the stream that was heard: the play button pauses it, it does not reopen it.
    auto *play = r.child<QToolButton>("playPauseButton");
    QCOMPARE(play->toolTip(), QString::fromUtf8("إيقاف مؤقت"));
    r.backend->calls.clear();
    play->click();
    QCOMPARE(r.backend->calls, QStringList{"pause"});
    // Sound again: news once more.
    r.backend->publish(PlaybackState::Playing, 0, "News");
    line.listen();
    QCOMPARE(line.heard.value(1), caption + QString::fromUtf8("قيد التشغيل: News"));
    QCOMPARE(announced.size(), 2);
}

void TestPlayerControl::rejoiningSaysTheTryAndTheNextOne()
{
    Recorded r;
    AccessibleLine line(r.child<QWidget>("statusLine"));
    const Station &station = longestCaptioned();
    const QString caption = station.caption() + QString::fromUtf8(" — ");
    playStation(*r.player, station, completeTable());
    r.backend->publish(PlaybackState::Playing);
    QSignalSpy announced(r.player.get(), &PlayerControl::statusAnnounced);
    const auto rejoining = [&](int attempt, int nextTryInMs, bool networkDown) {
        emit r.backend->statusChanged(PlayerStatus{.state = PlaybackState::Reconnecting, .attempt = attempt,
                                                   .nextTryInMs = nextTryInMs, .networkDown = networkDown});
        line.listen();
    };

    // The first try counts down, then is under way.
    for (int ms = 1000; ms > 0; ms -= 250)
        rejoining(1, ms, false);
    QCOMPARE(r.statusLine(), caption + QString::fromUtf8("انقطع البث، إعادة الاتصال بعد 1 ث (المحاولة 1)"));
    rejoining(1, -1, false);
    QCOMPARE(r.statusLine(), caption + QString::fromUtf8("انقطع البث، جارٍ إعادة الاتصال (المحاولة 1)…"));
    for (int ms = 2000; ms > 0; ms -= 500)
        rejoining(2, ms, false);
    QCOMPARE(r.statusLine(), caption + QString::fromUtf8("انقطع البث، إعادة الاتصال بعد 1 ث (المحاولة 2)"));
    // The network is down: the tries go on without a limit, each counted down.
    for (int attempt = 3; attempt <= 9; ++attempt)
        for (int ms = 30000; ms >= -1000; ms -= 1000)
            rejoining(attempt, ms < 0 ? -1 : ms, true);
    rejoining(10, 29400, true);
    const QString down = caption + QString::fromUtf8("الشبكة غير متاحة؛ يواصل Lumora المحاولة وحده حتى تعود");
    QCOMPARE(r.statusLine(), down + QString::fromUtf8(" (المحاولة 10، التالية بعد 30 ث)"));
    QCOMPARE(withoutMarks(r.player->statusLineText()), r.statusLine()); // whole, not cut

    // A screen reader hears each bounded try once, and the network going down once; never
    // a countdown, nor the endless tries after it.
    QCOMPARE(line.heard, (QStringList{caption + QString::fromUtf8("انقطع البث، جارٍ إعادة الاتصال (المحاولة 1)…"),
                                      caption + QString::fromUtf8("انقطع البث، جارٍ إعادة الاتصال (المحاولة 2)…"),
                                      down}));
    QCOMPARE(announced.size(), 3);

    // Meanwhile the play button gives up the tries, and says so.
    auto *play = r.child<QToolButton>("playPauseButton");
    QCOMPARE(play->toolTip(), QString::fromUtf8("إيقاف"));
    play->click();
    QCOMPARE(r.backend->calls.last(), QString("stop"));
    QCOMPARE(r.player->status().state, PlaybackState::Stopped);
}

void TestPlayerControl::cushionIsShownButNeverAnnounced()
{
    Recorded r;
    auto *lineWidget = r.child<QLabel>("statusLine");
    AccessibleLine line(lineWidget);
    playStation(*r.player, *findStation(Page::Form2, 3), completeTable());
    const QString cushionLabel = QString::fromUtf8("الصوت المخزّن");
    const auto publish = [&](int cushionMs, PlaybackState state = PlaybackState::Playing) {
        emit r.backend->statusChanged(PlayerStatus{.state = state, .title = "News", .waitedMs = 3000,
                                                   .cushionMs = cushionMs});
        line.listen();
    };
    publish(-1);
    QVERIFY(!lineWidget->toolTip().contains(cushionLabel)); // not known: nothing said
    QVERIFY(!line.description().contains(cushionLabel));
    QVERIFY(!line.description().isEmpty()); // it still says what the line is

    QSignalSpy announced(r.player.get(), &PlayerControl::statusAnnounced);
    for (int ms = 100; ms <= 3460; ms += 120)
        publish(ms);
    const QString seconds = cushionLabel + QString::fromUtf8(": 3.5 ث"); // 3460 ms, to a tenth
    QVERIFY2(lineWidget->toolTip().endsWith(u'\n' + seconds), qPrintable(lineWidget->toolTip()));
    QVERIFY2(line.description().endsWith(seconds), qPrintable(line.description()));
    QVERIFY(!r.statusLine().contains(cushionLabel)); // the line itself keeps to the state
    // Buffered audio coming and going is no news.
    QCOMPARE(line.heard.size(), 1);
    QCOMPARE(announced.size(), 0);

    // While the station is late the cushion is what is left to hear; paused, there is none
    // to tell of.
    publish(0, PlaybackState::Waiting);
    QVERIFY(line.description().endsWith(cushionLabel + QString::fromUtf8(": 0.0 ث")));
    publish(2000, PlaybackState::Paused);
    QVERIFY(!lineWidget->toolTip().contains(cushionLabel));
    QVERIFY(!line.description().contains(cushionLabel));
}

void TestPlayerControl::keyboardReachesEveryControlAndLeavesInOnePress()
{
    PlayerPage page;
    QVERIFY(QTest::qWaitForWindowActive(&page.window));
    QWidget *play = page.child("playPauseButton");
    play->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(play->hasFocus());
    // Tab leaves the player for the first station in one press, Shift+Tab comes back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(page.command1->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QVERIFY(play->hasFocus());
    // Right to left: Left moves on to the next control, Right back.
    QTest::keyClick(play, Qt::Key_Left);
    QVERIFY(page.child("stopButton")->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    QWidget *mute = page.child("muteButton");
    QVERIFY(mute->hasFocus());
    QTest::keyClick(mute, Qt::Key_Return); // Enter clicks
    QCOMPARE(page.backend->calls.last(), QString("mute:1"));
    QTest::keyClick(mute, Qt::Key_Space); // and so does Space
    QCOMPARE(page.backend->calls.last(), QString("mute:0"));
    QTest::keyClick(mute, Qt::Key_Left);
    auto *volume = qobject_cast<QSlider *>(page.child("volumeSlider"));
    QVERIFY(volume->hasFocus());
    QTest::keyClick(volume, Qt::Key_Up); // the slider keeps Up and Down for its value
    QCOMPARE(volume->value(), 51);
    // The disabled position bar is passed over: Left goes round to the first control.
    QTest::keyClick(volume, Qt::Key_Left);
    QVERIFY(play->hasFocus());
    QTest::keyClick(play, Qt::Key_Right);
    QVERIFY(volume->hasFocus());
    // The row remembers where it was left: Tab away and back lands on the volume.
    QTest::keyClick(volume, Qt::Key_Tab);
    QVERIFY(page.command1->hasFocus());
    QTest::keyClick(page.command1, Qt::Key_Backtab);
    QVERIFY(volume->hasFocus());
    // Enter on the play button plays.
    QTest::keyClick(volume, Qt::Key_Right);
    page.player->setURL("http://h/live");
    page.backend->publish(PlaybackState::Playing);
    QTest::keyClick(play, Qt::Key_Enter);
    QCOMPARE(page.backend->calls.last(), QString("pause"));
}

void TestPlayerControl::readableInEveryState()
{
    PlayerPage page;
    QVERIFY(QTest::qWaitForWindowActive(&page.window));
    // The page's own olive background behind the player.
    QPalette olive = page.window.palette();
    olive.setColor(QPalette::Window, QColor(0x3a3420));
    page.window.setPalette(olive);
    page.window.setAutoFillBackground(true);
    playStation(*page.player, *findStation(Page::Form2, 3), completeTable());

    const auto areaOf = [&](const char *name) {
        QWidget *w = page.child(name);
        return QRect(w->mapTo(page.player, QPoint(0, 0)), w->size());
    };
    QList<PlayerStatus> states;
    for (PlaybackState s : {PlaybackState::Opening, PlaybackState::Buffering, PlaybackState::Playing,
                            PlaybackState::Paused, PlaybackState::Stopped, PlaybackState::Ended,
                            PlaybackState::Reconnecting, PlaybackState::NoSoundDevice})
        states << failed(s, OpenFailure::None);
    states << failed(PlaybackState::CannotOpen, OpenFailure::NoAnswer)
           << failed(PlaybackState::Lost, OpenFailure::Refused);
    double lowestText = 100, lowestIcon = 100;
    for (const PlayerStatus &s : states) {
        emit page.backend->statusChanged(s);
        const QImage picture = page.player->grab().toImage();
        const AreaContrast text = measureContrast(picture, areaOf("statusLine"));
        lowestText = qMin(lowestText, text.ratio);
        QVERIFY2(text.ratio >= 4.5, qPrintable(QString("%1: status text %2:1").arg(playbackStateName(s.state)).arg(text.ratio)));
        for (const char *button : {"playPauseButton", "stopButton", "muteButton"}) {
            const AreaContrast icon = measureContrast(picture, areaOf(button));
            QVERIFY2(icon.ratio >= 3.0, qPrintable(QString("%1: %2 %3:1").arg(playbackStateName(s.state), button).arg(icon.ratio)));
            lowestIcon = qMin(lowestIcon, icon.ratio);
        }
        const AreaContrast volume = measureContrast(picture, areaOf("volumeSlider"));
        QVERIFY2(volume.ratio >= 3.0, qPrintable(QString("volume %1:1").arg(volume.ratio)));
    }

    // The focus ring: the button's border differs from the panel by at least 3:1.
    QWidget *stop = page.child("stopButton");
    const QRect area = areaOf("stopButton");
    const QImage before = page.player->grab().toImage();
    stop->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(stop->hasFocus());
    const QImage focused = page.player->grab().toImage();
    const QRgb panel = before.pixel(area.left() + 1, area.top() + area.height() / 2);
    const QRgb ring = focused.pixel(area.left() + 1, area.top() + area.height() / 2);
    QVERIFY2(contrastRatio(panel, ring) >= 3.0, qPrintable(QString("focus ring %1:1").arg(contrastRatio(panel, ring))));
    qInfo("lowest contrast over %d states: status text %.2f:1, icons %.2f:1; focus ring %.2f:1",
          int(states.size()), lowestText, lowestIcon, contrastRatio(panel, ring));
}

QTEST_MAIN(TestPlayerControl)
#include "tst_player_control.moc"
