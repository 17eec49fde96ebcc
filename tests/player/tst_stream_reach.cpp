// Addresses as listeners have them today: through the desktop's proxy (http, https through
// CONNECT, MMS over HTTP), TLS certificates refused with their reason, playlists sent
// compressed, and titles in the code page they were written in. Loopback servers, a loopback
// proxy and certificates made at run time; the station simulator behind the proxy.

#include "player/net/content_decoder.h"
#include "player/net/http_stream.h"
#include "player/net/network_text.h"
#include "player/net/proxy_route.h"
#include "player/net/stream_resolver.h"
#include "tests/support/loopback_proxy.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/stream_bytes.h"
#include "tests/support/test_tls.h"
#include "tools/station-sim/cover_tag.h"

#include <QSignalSpy>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>

#include <zlib.h>

using namespace lumora;
using namespace lumora::test;
using namespace Qt::StringLiterals;

namespace {

Route liveMp3()
{
    Route r = LoopbackServer::ok("audio/mpeg", fakeMp3());
    r.endless = true;
    return r;
}

// zlib's deflate: windowBits 15 + 16 gzip, 15 zlib, -15 raw.
QByteArray compressed(const QByteArray &body, int windowBits)
{
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&z, uLong(body.size()))) + 32, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.constData()));
    z.avail_in = uInt(body.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

Route compressedRoute(const QByteArray &type, const QByteArray &body, const QByteArray &coding, int windowBits)
{
    Route r = LoopbackServer::ok(type, compressed(body, windowBits));
    r.head = "HTTP/1.0 200 OK\r\nContent-Encoding: " + coding + "\r\n";
    return r;
}

struct Outcome {
    bool found = false;
    QString address;
    OpenFailure failure = OpenFailure::None;
    QString reason;
};

Outcome resolve(StreamResolver &r, const QString &address, int waitMs = 15000)
{
    QSignalSpy found(&r, &StreamResolver::found);
    QSignalSpy failed(&r, &StreamResolver::failed);
    r.resolve(address);
    Outcome o;
    if (!QTest::qWaitFor([&] { return found.count() + failed.count() > 0; }, waitMs))
        return o;
    o.found = found.count() > 0;
    if (o.found)
        o.address = found.first().first().toString();
    else
        o.reason = failed.first().first().toString();
    o.failure = r.failure();
    return o;
}

QString describe(const Outcome &o)
{
    return o.found ? QStringLiteral("found ") + o.address
                   : QStringLiteral("failed (%1): %2").arg(openFailureName(o.failure), o.reason);
}

// No proxy from the machine running the tests: each case sets what it needs.
void clearProxies(ScopedEnvironment &env)
{
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
        env.set(name, QString());
}

const sim::ServedStation *servedWith(const sim::StationSimulator &s, sim::Answer answer)
{
    for (const sim::ServedStation &st : s.served())
        if (st.answer == answer && !st.stations.isEmpty())
            return &st;
    return nullptr;
}

} // namespace

class TestStreamReach : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void proxyChosenAsTheDesktopSays_data();
    void proxyChosenAsTheDesktopSays();
    void stationsReachedThroughAProxy();
    void proxyGivesItsOwnReason();
    void certificateRefusedWithItsReason_data();
    void certificateRefusedWithItsReason();
    void compressedPlaylistsRead();
    void compressionBombsStopped();
    void titlesInTheirCodePage();
    void demuxerNamedByFrames();

private:
    std::unique_ptr<TestCertificates> m_certificates;
    std::unique_ptr<sim::StationSimulator> m_sim;
};

void TestStreamReach::initTestCase()
{
    m_certificates = std::make_unique<TestCertificates>();
    QVERIFY2(m_certificates->ok(), qPrintable(m_certificates->error()));
    m_sim = startLoopbackSimulator();
    QVERIFY(m_sim);
}

void TestStreamReach::proxyChosenAsTheDesktopSays_data()
{
    QTest::addColumn<QString>("http");
    QTest::addColumn<QString>("https");
    QTest::addColumn<QString>("all");
    QTest::addColumn<QString>("noProxy");
    QTest::addColumn<QString>("address"); // scheme://host:port
    QTest::addColumn<QString>("route");   // "direct", "http host:port", "socks5 host:port"

    const QString p = QStringLiteral("http://proxy.lan:3128");
    QTest::newRow("http_proxy for http") << p << "" << "" << "" << "http://radio.example:80" << "http proxy.lan:3128";
    QTest::newRow("http_proxy for MMS over HTTP") << p << "" << "" << "" << "mmsh://wm.example:80" << "http proxy.lan:3128";
    QTest::newRow("not for https") << p << "" << "" << "" << "https://radio.example:443" << "direct";
    QTest::newRow("https_proxy for https") << "" << "proxy.lan:8080" << "" << "" << "https://radio.example:443"
                                           << "http proxy.lan:8080";
    QTest::newRow("all_proxy when none of its own") << "" << "" << "socks5://user@socks.lan" << ""
                                                    << "https://radio.example:443" << "socks5 socks.lan:1080";
    QTest::newRow("own proxy before all_proxy") << p << "" << "socks5://socks.lan:9050" << ""
                                                << "http://radio.example:80" << "http proxy.lan:3128";
    QTest::newRow("port 80 when none given") << "http://proxy.lan" << "" << "" << "" << "http://radio.example:80"
                                             << "http proxy.lan:80";
    QTest::newRow("unreadable proxy: direct") << "ftp://proxy.lan:21" << "" << "" << "" << "http://radio.example:80"
                                              << "direct";
    QTest::newRow("no_proxy: the host") << p << "" << "" << "radio.example" << "http://radio.example:80" << "direct";
    QTest::newRow("no_proxy: a name below") << p << "" << "" << "example" << "http://radio.example:80" << "direct";
    QTest::newRow("no_proxy: leading dot") << p << "" << "" << ".example" << "http://radio.example:80" << "direct";
    QTest::newRow("no_proxy: not a mere suffix") << p << "" << "" << "dio.example" << "http://radio.example:80"
                                                 << "http proxy.lan:3128";
    QTest::newRow("no_proxy: without case") << p << "" << "" << "Radio.EXAMPLE" << "http://radio.example:80" << "direct";
    QTest::newRow("no_proxy: star") << p << "" << "" << "*" << "http://radio.example:80" << "direct";
    QTest::newRow("no_proxy: list with spaces") << p << "" << "" << "localhost, radio.example" << "http://radio.example:80"
                                                << "direct";
    QTest::newRow("no_proxy: its port") << p << "" << "" << "radio.example:8000" << "http://radio.example:8000" << "direct";
    QTest::newRow("no_proxy: another port") << p << "" << "" << "radio.example:8000" << "http://radio.example:80"
                                            << "http proxy.lan:3128";
    QTest::newRow("no_proxy: IPv4 address") << p << "" << "" << "10.1.2.3" << "http://10.1.2.3:80" << "direct";
    QTest::newRow("no_proxy: IPv4 network") << p << "" << "" << "192.168.0.0/16" << "http://192.168.7.9:80" << "direct";
    QTest::newRow("no_proxy: outside the network") << p << "" << "" << "192.168.0.0/16" << "http://192.169.7.9:80"
                                                   << "http proxy.lan:3128";
    QTest::newRow("no_proxy: IPv6 address") << p << "" << "" << "::1" << "http://[::1]:80" << "direct";
    QTest::newRow("no_proxy: IPv6 with port") << p << "" << "" << "[::1]:8000" << "http://[::1]:8000" << "direct";
    QTest::newRow("no_proxy: a name is no address") << p << "" << "" << "localhost" << "http://127.0.0.1:80"
                                                    << "http proxy.lan:3128";
}

void TestStreamReach::proxyChosenAsTheDesktopSays()
{
    QFETCH(QString, http);
    QFETCH(QString, https);
    QFETCH(QString, all);
    QFETCH(QString, noProxy);
    QFETCH(QString, address);
    QFETCH(QString, route);
    const std::optional<HttpTarget> target = HttpTarget::parse(address);
    QVERIFY(target);
    const ProxyRoute r = ProxyRoute::choose({http, https, all, noProxy}, address.section(u':', 0, 0), target->host,
                                            target->port);
    const QString kind = r.kind == ProxyRoute::Kind::Direct ? QStringLiteral("direct")
        : r.kind == ProxyRoute::Kind::Http                  ? QStringLiteral("http")
                                                            : QStringLiteral("socks5");
    QCOMPARE(r.isDirect() ? kind : kind + u' ' + r.host + u':' + QString::number(r.port), route);
}

void TestStreamReach::stationsReachedThroughAProxy()
{
    ScopedEnvironment env;
    clearProxies(env);
    LoopbackProxy proxy;
    const sim::ServedStation *icy = servedWith(*m_sim, sim::Answer::IcyServer);
    const sim::ServedStation *mms = servedWith(*m_sim, sim::Answer::Mmsh);
    QVERIFY(icy && mms);
    // Credentials written in the proxy's address, percent-encoded, are sent decoded (Basic).
    proxy.requireCredentials("radio", "p@ss:word");
    env.set("http_proxy", QStringLiteral("http://radio:p%40ss%3Aword@127.0.0.1:%1").arg(proxy.port()));
    StreamResolver resolver;

    // A SHOUTcast server of the simulator, forwarded by the proxy.
    Outcome o = resolve(resolver, icy->address);
    QVERIFY2(o.found, qPrintable(describe(o)));
    QCOMPARE(proxy.forwarded(), 1);
    QVERIFY(proxy.requestLines().last().startsWith("GET " + icy->address.toUtf8()));

    // MMS over HTTP: both of its requests go to the proxy, as http.
    o = resolve(resolver, mms->address);
    QVERIFY2(o.found, qPrintable(describe(o)));
    QCOMPARE(proxy.forwarded(), 3);
    QVERIFY(proxy.requestLines().last().startsWith("GET http://"));

    // https through a CONNECT tunnel (HTTPS_PROXY in upper case): a playlist on a TLS server
    // whose entry, plain http, goes through the proxy again.
    LoopbackServer web;
    web.route("/list.m3u", LoopbackServer::ok("audio/x-mpegurl", "#EXTM3U\n" + icy->address.toUtf8() + "\n"));
    TlsFront tls(m_certificates->trusted(), web.port());
    TrustedAuthority trust(m_certificates->authority());
    env.set("HTTPS_PROXY", QStringLiteral("http://radio:p%40ss%3Aword@127.0.0.1:%1").arg(proxy.port()));
    o = resolve(resolver, tls.url(QStringLiteral("/list.m3u")));
    QVERIFY2(o.found, qPrintable(describe(o)));
    QCOMPARE(o.address, icy->address);
    QCOMPARE(proxy.tunnels(), 1);
    QCOMPARE(proxy.requestLines().at(3), QByteArray("CONNECT 127.0.0.1:") + QByteArray::number(tls.port()) + " HTTP/1.1");
    QCOMPARE(proxy.forwarded(), 4);
    QCOMPARE(web.hits("/list.m3u"), 1);
    for (const QByteArray &sent : proxy.authorizations())
        QCOMPARE(sent, "Basic " + QByteArray("radio:p@ss:word").toBase64());

    // no_proxy: the same stations straight, the proxy asked nothing more.
    env.set("no_proxy", QStringLiteral("example.org, 127.0.0.1"));
    o = resolve(resolver, tls.url(QStringLiteral("/list.m3u")));
    QVERIFY2(o.found, qPrintable(describe(o)));
    QCOMPARE(proxy.requestLines().size(), 5);
    QCOMPARE(web.hits("/list.m3u"), 2);
}

void TestStreamReach::proxyGivesItsOwnReason()
{
    ScopedEnvironment env;
    clearProxies(env);
    LoopbackServer web;
    web.route("/live", liveMp3());
    TlsFront tls(m_certificates->trusted(), web.port());
    TrustedAuthority trust(m_certificates->authority());
    StreamResolver resolver;

    LoopbackProxy proxy;
    proxy.requireCredentials("radio", "secret");
    env.set("http_proxy", proxy.url());
    env.set("https_proxy", proxy.url());
    QCOMPARE(resolve(resolver, web.url(QStringLiteral("/live"))).failure, OpenFailure::ProxyCredentials);
    QCOMPARE(resolve(resolver, tls.url(QStringLiteral("/live"))).failure, OpenFailure::ProxyCredentials);
    env.set("http_proxy", proxy.url(QStringLiteral("radio"), QStringLiteral("wrong")));
    QCOMPARE(resolve(resolver, web.url(QStringLiteral("/live"))).failure, OpenFailure::ProxyCredentials);
    QCOMPARE(web.requests().size(), 0); // nothing got past it

    LoopbackProxy strict;
    strict.setRefuseTunnels(true);
    env.set("https_proxy", strict.url());
    QCOMPARE(resolve(resolver, tls.url(QStringLiteral("/live"))).failure, OpenFailure::ProxyDenied);

    env.set("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
    const Outcome o = resolve(resolver, web.url(QStringLiteral("/live")));
    QCOMPARE(o.failure, OpenFailure::ProxyUnreachable);
    QCOMPARE(web.requests().size(), 0);
}

void TestStreamReach::certificateRefusedWithItsReason_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<OpenFailure>("failure");
    QTest::newRow("trusted") << 0 << OpenFailure::None;
    QTest::newRow("self-signed") << 1 << OpenFailure::CertificateSelfSigned;
    QTest::newRow("expired") << 2 << OpenFailure::CertificateExpired;
    QTest::newRow("for another host") << 3 << OpenFailure::CertificateOtherHost;
    QTest::newRow("unknown authority") << 4 << OpenFailure::CertificateUntrusted;
}

void TestStreamReach::certificateRefusedWithItsReason()
{
    QFETCH(int, which);
    QFETCH(OpenFailure, failure);
    ScopedEnvironment env;
    clearProxies(env);
    const TestCertificates &c = *m_certificates;
    const TestIdentity identity = QList<TestIdentity>{c.trusted(), c.selfSigned(), c.expired(), c.otherHost(), c.trusted()}[which];
    LoopbackServer web;
    web.route("/live", liveMp3());
    TlsFront tls(identity, web.port());
    // The last row's authority is not made trusted: its certificates' issuer is unknown.
    std::unique_ptr<TrustedAuthority> trust = which == 4 ? nullptr : std::make_unique<TrustedAuthority>(c.authority());
    StreamResolver resolver;
    const Outcome o = resolve(resolver, tls.url(QStringLiteral("/live")));
    QCOMPARE(o.failure, failure);
    QCOMPARE(o.found, failure == OpenFailure::None);
    // A refused station never hears the request.
    QCOMPARE(web.hits("/live"), failure == OpenFailure::None ? 1 : 0);
}

void TestStreamReach::compressedPlaylistsRead()
{
    ScopedEnvironment env;
    clearProxies(env);
    LoopbackServer web;
    web.route("/live", liveMp3());
    const QByteArray live = web.url(QStringLiteral("/live")).toUtf8();
    web.route("/gzip.m3u", compressedRoute("audio/x-mpegurl", "#EXTM3U\n#EXTINF:-1,Live\n" + live + "\n", "gzip", 31));
    web.route("/zlib.pls", compressedRoute("audio/x-scpls", "[playlist]\nNumberOfEntries=1\nFile1=" + live + "\n", "deflate", 15));
    web.route("/raw.asx", compressedRoute("video/x-ms-asf", "<asx version=\"3.0\"><entry><ref href=\"" + live + "\"/></entry></asx>",
                                          "deflate", -15));
    Route page = compressedRoute("text/html", "<html><body><audio src=\"" + live + "\"></audio></body></html>", "gzip", 31);
    page.contentLength = false; // ends with the connection
    web.route("/page.html", page);
    Route corrupt = compressedRoute("audio/x-mpegurl", "#EXTM3U\n" + live + "\n", "gzip", 31);
    corrupt.body[corrupt.body.size() / 2] ^= 0x5A;
    corrupt.body.replace(0, 3, "\x1f\x8b\x09"); // an unknown method: not gzip at all
    web.route("/corrupt.m3u", corrupt);
    StreamResolver resolver;
    for (const char *path : {"/gzip.m3u", "/zlib.pls", "/raw.asx", "/page.html"}) {
        const Outcome o = resolve(resolver, web.url(QString::fromLatin1(path)));
        QVERIFY2(o.found && o.address == QString::fromUtf8(live), qPrintable(path + (u' ' + describe(o))));
    }
    // Asked for, as the playlist may be compressed; the stream it led to was not asked.
    const QList<QByteArray> heads = web.requestHeaders();
    QVERIFY(heads.first().contains("Accept-Encoding: gzip, deflate"));
    QCOMPARE(resolve(resolver, web.url(QStringLiteral("/corrupt.m3u"))).failure, OpenFailure::NotAStream);

    // The simulator's playlist sent compressed whether asked or not.
    const sim::ServedStation *m3u = servedWith(*m_sim, sim::Answer::M3u);
    QVERIFY(m3u);
    m_sim->setFault(m3u->address, sim::Fault::GzipPlaylist);
    const Outcome o = resolve(resolver, m3u->address);
    m_sim->setFault(m3u->address, sim::Fault::None);
    QVERIFY2(o.found, qPrintable(describe(o)));
}

void TestStreamReach::compressionBombsStopped()
{
    ScopedEnvironment env;
    clearProxies(env);
    // 64 MiB of one line, about 64 KiB compressed: refused at the playlist limit, decoded.
    QByteArray huge = "#EXTM3U\n";
    huge += QByteArray(64 * 1024 * 1024, '#');
    LoopbackServer web;
    web.route("/bomb.m3u", compressedRoute("audio/x-mpegurl", huge, "gzip", 31));
    huge.clear();
    StreamResolver resolver;
    const Outcome o = resolve(resolver, web.url(QStringLiteral("/bomb.m3u")));
    QVERIFY2(!o.found && o.reason.contains(QStringLiteral("decoded")), qPrintable(describe(o)));
    QCOMPARE(o.failure, OpenFailure::NotAStream);

    // A stream the server insists on compressing has no size limit, but may not expand more
    // than a compressor can make a real one: piece by piece, the decoder stops it.
    const QByteArray zeros = compressed(QByteArray(16 * 1024 * 1024, '\0'), 31);
    ContentDecoder decoder(ContentDecoder::Coding::Gzip);
    QByteArray out;
    bool ok = true;
    for (qsizetype at = 0; ok && at < zeros.size(); at += 4096)
        ok = decoder.feed(QByteArrayView(zeros).sliced(at, std::min<qsizetype>(4096, zeros.size() - at)), &out);
    QVERIFY(!ok);
    QVERIFY2(decoder.error().contains(QStringLiteral("expands")), qPrintable(decoder.error()));
    QVERIFY(out.size() <= ContentDecoder::kMaxRatio * decoder.bytesIn() + 16 * 1024);
    // Real compressed audio or text goes through whole.
    const QByteArray text = QByteArray("StreamTitle='Fairuz';").repeated(20000);
    ContentDecoder plain(ContentDecoder::Coding::Gzip);
    QByteArray back;
    QVERIFY(plain.feed(compressed(text, 31), &back));
    QCOMPARE(back, text);
}

void TestStreamReach::titlesInTheirCodePage()
{
    // Titles as stations send them: Arabic (with English names and numbers) from software that
    // writes Windows-1256, French and other Latin titles from SHOUTcast servers that write
    // Latin-1. Each set is written in its code page and must read back as it was.
    const QStringList arabic = {
        u"فيروز - نسم علينا الهوى"_s, u"أم كلثوم - انت عمري"_s, u"عبد الحليم حافظ - أهواك"_s,
        u"محمد عبده - الأماكن"_s, u"نشرة الأخبار"_s, u"القرآن الكريم - سورة الكهف"_s,
        u"Amr Diab - تملي معاك"_s, u"وردة الجزائرية - بتونس بيك"_s, u"كاظم الساهر - زيديني عشقا"_s,
        u"ماجدة الرومي - كلمات"_s, u"برنامج صباح الخير يا عرب"_s, u"Nancy Ajram - آه ونص"_s,
        u"الشاب خالد - دي دي"_s, u"راغب علامة - قلبي عشقها"_s, u"إليسا - عبالي حبيبي"_s,
        u"حسين الجسمي - بشرة خير"_s, u"صباح فخري - قدك المياس"_s, u"لطفي بوشناق - انت شمسي"_s,
        u"نجاة الصغيرة - أيظن"_s, u"محمد منير - الليلة يا سمرة"_s, u"Radio Sawa - أخبار الساعة 10"_s,
        u"تامر حسني - عيش بشوقك"_s, u"شيرين - على بالي"_s, u"ذكرى - الله غالب"_s,
        u"عبد الوهاب الدوكالي - مرسول الحب"_s, u"ناس الغيوان - الصينية"_s, u"المذيع: أحمد - برنامج المساء"_s,
        u"أصالة - شامخ"_s, u"وائل كفوري - قلبي"_s, u"جورج وسوف - الهوى سلطان"_s,
        u"حفل مباشر من القاهرة 2024"_s, u"Fairuz - زهرة المدائن (Live)"_s, u"مارسيل خليفة - أحن إلى خبز أمي"_s,
        u"DJ Snake - لقاء خاص"_s,
    };
    const QStringList latin = {
        u"Aïcha (Été à Oran)"_s, u"Édith Piaf - La Vie en rose"_s, u"Céline Dion - Pour que tu m'aimes encore"_s,
        u"Khaled - C'est la vie (Été 2012)"_s, u"Cheb Mami - Méli Méla"_s, u"Rachid Taha - Ya Rayah (Live à Paris)"_s,
        u"Souad Massi - Raoui (Deb Café)"_s, u"Faudel - Tellement N'Brick (Réédition)"_s,
        u"Idir - A Vava Inouva (Légende)"_s, u"Zaz - Je veux (Café des délices)"_s, u"Indila - Dernière danse"_s,
        u"Christophe Maé - Il est où le bonheur"_s, u"Jacques Brel - Ne me quitte pas (Théâtre)"_s,
        u"Françoise Hardy - Tous les garçons et les filles"_s, u"Mylène Farmer - Désenchantée"_s,
        u"Alizée - Moi... Lolita"_s, u"Gipsy Kings - Bamboléo"_s, u"Rosalía - Malamente"_s,
        u"Juanes - La Camisa Negra (Versión Acústica)"_s, u"Manu Chao - Me Gustas Tú"_s, u"Beyoncé - Halo"_s,
        u"Motörhead - Ace of Spades"_s, u"Sigur Rós - Hoppípolla"_s, u"Björk - Jóga"_s,
        u"Herbert Grönemeyer - Männer"_s, u"Die Ärzte - Schrei nach Liebe"_s, u"Caetano Veloso - Coração Vagabundo"_s,
        u"João Gilberto - Chega de Saudade"_s, u"Amália Rodrigues - Povo Que Lavas no Rio"_s,
        u"Infos de 18h : météo et circulation"_s, u"Émission spéciale : Noël à Alger"_s,
        u"Kenza Farah - Lettre du Front (Inédit)"_s, u"Michel Sardou - Les Lacs du Connemara (Live à Bercy)"_s,
        u"Stromae - Ça va"_s,
    };
    QStringList wrong;
    for (const auto &[titles, codePage] : {std::pair{arabic, "windows-1256"}, std::pair{latin, "ISO-8859-1"}}) {
        for (const QString &title : titles) {
            QStringEncoder encode(codePage);
            const QByteArray bytes = encode(title);
            QVERIFY2(!encode.hasError(), qPrintable(title));
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString asUtf8 = utf8.decode(bytes);
            QVERIFY2(utf8.hasError(), qPrintable(title)); // not UTF-8: the code page must be told
            if (decodeNetworkText(bytes) != title || icyStreamTitle("StreamTitle='" + bytes + "';") != title)
                wrong << title + QStringLiteral(" -> ") + decodeNetworkText(bytes);
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));
    // UTF-8 stays UTF-8.
    for (const QString &title : arabic + latin)
        QCOMPARE(decodeNetworkText(title.toUtf8()), title);

    // A SHOUTcast server of the simulator ("ICY 200 OK") with a Latin-1 title and name.
    ScopedEnvironment env;
    clearProxies(env);
    const sim::ServedStation *icy = servedWith(*m_sim, sim::Answer::IcyServer);
    QVERIFY(icy);
    m_sim->setFault(icy->address, sim::Fault::Latin1Title);
    StreamResolver resolver;
    const Outcome o = resolve(resolver, icy->address);
    QVERIFY2(o.found, qPrintable(describe(o)));
    std::unique_ptr<StreamSource> source = resolver.takeSource();
    QVERIFY(source);
    QCOMPARE(source->stationName(), sim::StationSimulator::latin1Title());
    QSignalSpy titles(source.get(), &StreamSource::titleChanged);
    std::shared_ptr<StreamBuffer> buffer = source->buffer();
    QVERIFY(QTest::qWaitFor([&] {
        static char sink[64 * 1024];
        if (buffer->buffered() > 0)
            buffer->read(sink, sizeof sink); // drained as libVLC would read it
        return !titles.isEmpty();
    }, 15000));
    QCOMPARE(titles.last().first().toString(), sim::StationSimulator::latin1Title());
    source->close();
    m_sim->setFault(icy->address, sim::Fault::None);
}

void TestStreamReach::demuxerNamedByFrames()
{
    // MPEG audio frames in a run: "mpga", also after an ID3 tag.
    QByteArray mp3;
    for (int i = 0; i < 6; ++i)
        mp3 += QByteArray("\xFF\xFB\x90\x64", 4) + QByteArray(413, '\x55'); // 128 kbit/s, 44.1 kHz
    const QByteArray tag = QByteArray("ID3\x03\x00\x00\x00\x00\x00\x0A", 10) + QByteArray(10, '\0');
    QCOMPARE(HttpStream::elementaryDemuxer(mp3), u"mpga"_s);
    QCOMPARE(HttpStream::elementaryDemuxer(tag + mp3), u"mpga"_s);
    // ADTS frames (servers label them audio/mpeg too): libVLC's elementary demuxer, which
    // takes AAC only when it is named "aac" (as "es" it refuses it).
    QByteArray adts;
    for (int i = 0; i < 6; ++i)
        adts += QByteArray("\xFF\xF1\x50\x80\x02\x1F\xFC", 7) + QByteArray(9, '\x21'); // 16-byte frames
    QCOMPARE(HttpStream::elementaryDemuxer(adts), u"aac"_s);
    // No frames in a run (one sync word, a tag still going on, text): libVLC looks itself.
    QCOMPARE(HttpStream::elementaryDemuxer(mp3.left(420)), QString());
    QCOMPARE(HttpStream::elementaryDemuxer(tag.left(10) + QByteArray(100, '\0')), QString());
    QCOMPARE(HttpStream::elementaryDemuxer(QByteArray(4000, 'x')), QString());

    // Behind a tag of a cover picture, larger than the first bytes read: the stream is found
    // once the frames after the tag show, and named by them; when none follow, it is found
    // unnamed and libVLC looks itself.
    const QByteArray cover = sim::coverTag(QStringLiteral("Cover"));
    QByteArray manyAdts;
    for (int i = 0; i < 400; ++i)
        manyAdts += adts;
    LoopbackServer server;
    Route file = LoopbackServer::ok("audio/mpeg", cover + manyAdts);
    server.route("/tagged.aac", file);
    server.route("/tag-only.mp3", LoopbackServer::ok("audio/mpeg", cover + QByteArray(40000, 'x')));
    Route live = file;
    live.contentLength = false;
    live.endless = true;
    live.burstBytes = 8 * 1024; // the tag comes in over a few seconds
    live.bytesPerSecond = 128 * 1024;
    server.route("/tagged-live", live);
    for (const char *path : {"/tagged.aac", "/tagged-live", "/tag-only.mp3"}) {
        StreamResolver resolver;
        const Outcome o = resolve(resolver, server.url(QString::fromLatin1(path)));
        QVERIFY2(o.found, qPrintable(describe(o)));
        const std::unique_ptr<StreamSource> source = resolver.takeSource();
        QVERIFY(source);
        QCOMPARE(source->container(), QByteArrayView(path).endsWith(".mp3") ? QString() : u"aac"_s);
        QVERIFY(source->buffer()->received() > cover.size() || QByteArrayView(path).endsWith(".mp3"));
    }
}

QTEST_GUILESS_MAIN(TestStreamReach)
#include "tst_stream_reach.moc"
