// Live wallpaper: the message framing, the builtins and variables, and the link against a fake
// host listening on 127.0.0.1: what the runner sends (definition, configuration, subscriptions,
// the 20-byte ping), what it does with the host's messages (split, joined, updates, reset) and how
// it drops a connection that announces an oversized message and reconnects at the next ping.
#include "Files/Function/Function_File_Json.h"
#include "Files/Run/Run_CommandLine.h"
#include "input/input_support.h"
#include "wallpaper/NetworkManager.h"
#include "wallpaper/wallpaper_functions.h"
#include "support/json_compare.h"
#include <arpa/inet.h>
#include <json-c/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace input_test;

namespace media_wallpaper_test {

using test_support::SameJson;

// A framed message is its length in four bytes, lowest first, then the text: "{}" becomes 02 00 00
// 00 and the two characters.
std::string Frame(const std::string& text) {
    return WallpaperFramer::Frame(text.data(), text.size());
}

TEST(WallpaperFraming, MessagesSplitJoinedAndOversized) {
    struct Case {
        const char* what;
        std::vector<std::string> feeds;
        std::vector<std::string> messages;
        bool ok;
        size_t pending;
    };
    // The frames take 4 + 7 and 4 + 2 bytes. Cutting at 2 therefore falls inside the first length
    // and cutting at 6 two characters into the first text, while 13 bytes hold one whole message
    // and half of the next length, so 2 stay pending.
    const std::string two = Frame("{\"a\":1}") + Frame("{}");
    const std::string big(WallpaperFramer::kMaxMessage, 'x');
    // Explicit sizes keep the zero bytes that would otherwise end the literals. 01 00 10 00 reads
    // as 0x100001, or 1048577, and 00 00 00 80 as 0x80000000, negative as a signed 32-bit number.
    // Messages completed before a refused length are still delivered, and nothing stays pending
    // after a refusal.
    const Case cases[] = {
        {"two in one read", {two}, {"{\"a\":1}", "{}"}, true, 0},
        {"split in the length", {two.substr(0, 2), two.substr(2)}, {"{\"a\":1}", "{}"}, true, 0},
        {"split in the text",
         {two.substr(0, 6), two.substr(6, 5), two.substr(11)},
         {"{\"a\":1}", "{}"},
         true,
         0},
        {"a partial message waits", {two.substr(0, 13)}, {"{\"a\":1}"}, true, 2},
        {"empty message", {Frame("")}, {""}, true, 0},
        {"the largest message", {Frame(big)}, {big}, true, 0},
        {"one byte too large", {std::string("\x01\x00\x10\x00", 4)}, {}, false, 0},
        {"top bit set", {Frame("{}") + std::string("\x00\x00\x00\x80zz", 6)}, {"{}"}, false, 0},
    };
    for (const Case& c : cases) {
        WallpaperFramer framer;
        std::vector<std::string> got;
        bool ok = true;
        // Feed stands left of the && so that it still runs after an earlier chunk was refused.
        for (const std::string& f : c.feeds)
            ok = framer.Feed(reinterpret_cast<const uint8_t*>(f.data()), f.size(), &got) && ok;
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(got, c.messages) << c.what;
        EXPECT_EQ(framer.Pending(), c.pending) << c.what;
    }
}

// The owner of the host's end of our connection, read from a /proc/net/tcp table: the established
// socket whose local end is the host's address and whose remote end is ours.
TEST(WallpaperFraming, TheHostsOwnerIsReadFromTheConnectionTable) {
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:9526 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1\n"
        "   1: 0100007F:9526 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 2 1\n"
        "   2: 0100007F:C350 0100007F:9526 01 00000000:00000000 00:00000000 00000000     7        0 3 1\n"
        "   3: 0100007F:9526 0100007F:C351 06 00000000:00000000 00:00000000 00000000    65        0 4 1\n"
        "   4: garbage\n";
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    // Swapping the ports matches row 2, our own end of the same connection, owned by 7; the two
    // ends must not be confused.
    struct Case {
        const char* what;
        int hostPort, ourPort;
        long owner;
    } const cases[] = {
        {"the host's end of our connection", 0x9526, 0xC350, 1000},
        {"a connection in another state (TIME_WAIT)", 0x9526, 0xC351, -1},
        {"no such connection", 0x9526, 0xC352, -1},
        {"ports the other way round", 0xC350, 0x9526, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WallpaperPeerOwner(table, loopback, c.hostPort, loopback, c.ourPort), c.owner) << c.what;
    EXPECT_EQ(WallpaperPeerOwner("", loopback, 0x9526, loopback, 0xC350), -1);
}

// A host on an ephemeral loopback port; one connection at a time.
struct FakeHost {
    int listener = -1, peer = -1, port = 0;
    FakeHost() {
        // The port is left at 0, so the kernel picks a free one at bind and getsockname reads it
        // back. Listening starts here, so a client can connect before Accept is called.
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 4);
        socklen_t n = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~FakeHost() {
        if (peer >= 0) close(peer);
        close(listener);
    }
    // Waits at most two seconds, so a missing connection fails the test instead of hanging it. raw
    // and framer carry over to the new peer.
    bool Accept() {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) return false;
        if (peer >= 0) close(peer);
        peer = accept(listener, nullptr, nullptr);
        return peer >= 0;
    }
    void Write(const std::string& bytes) {
        ASSERT_EQ(write(peer, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    // Whatever arrives within the time, as messages.
    std::vector<std::string> Read(int waitMs = 300) {
        // The full wait applies only to the first bytes; after each chunk, 50 ms of silence ends
        // the collection, as do end of stream and errors. An unfinished message stays in framer
        // for the next call.
        std::vector<std::string> out;
        for (;;) {
            pollfd p{peer, POLLIN, 0};
            if (poll(&p, 1, waitMs) != 1) return out;
            char buf[65536];
            ssize_t n = read(peer, buf, sizeof buf);
            if (n <= 0) return out;
            raw.append(buf, static_cast<size_t>(n));
            framer.Feed(reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(n), &out);
            waitMs = 50;
        }
    }
    // True only for an orderly end of stream. A waiting byte gives false, and so does a reset,
    // which closing a socket with unread input causes, so the link must have read everything
    // before it closed.
    bool Closed() {
        pollfd p{peer, POLLIN, 0};
        char c;
        return poll(&p, 1, 1000) == 1 && read(peer, &c, 1) == 0;
    }
    std::string raw;
    WallpaperFramer framer;
};

std::string VariableJson(const char* name) {
    RValue v;
    InitUnsetValue(&v);
    if (!GetBuiltinVariable(nullptr, BuiltinVariable_Find(name), 0, &v)) return "<none>";
    json_object* o = Value_ToJson("", &v);
    // The text belongs to the JSON object, so it is copied before json_object_put releases it.
    std::string s = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN);
    json_object_put(o);
    FreeValue(&v);
    return s;
}

// The parsed value of a JSON text (script values for the builtins' arguments).
RValue Parsed(const char* json) {
    RValue text = Str(json);
    RValue value = CallBuiltinByName("json_parse", {text});
    FreeValue(&text);
    return value;
}

void Call(const char* name, const char* json) {
    RValue arg = Parsed(json);
    RValue r = CallBuiltinByName(name, {arg});
    FreeValue(&r);
    FreeValue(&arg);
}

const char* const kDefinition =
    R"([{"type":"section","name":"colours","children":[{"name":"hue","value":0.5}]},
    {"name":"speed","value":3},{"name":"flag","value":true},{"value":7},{"type":"section","name":"odd"}])";
const char* const kConfig = R"({"colours":{"hue":0.5},"flag":1,"speed":3})";

class Wallpaper : public ::testing::Test {
  protected:
    bool savedMode = false;
    // The wallpaper state is global, so it is reset both before and after a test to keep one
    // test's link and configuration out of the next. The mode is saved because the tests overwrite
    // it.
    void SetUp() override {
        EnsureInputBuiltins();
        MarkMainThread();
        g_ErrorDialogOff = true;
        Wallpaper_Reset();
        savedMode = g_RunnerOptions.wallpaper;
        ScriptError_Reset();
    }
    void TearDown() override {
        Wallpaper_Reset();
        g_RunnerOptions.wallpaper = savedMode;
        ScriptError_Reset();
    }
};

TEST_F(Wallpaper, BuiltinsVariablesAndTheirErrors) {
    g_RunnerOptions.wallpaper = false;
    EXPECT_EQ(VariableJson("wallpaper_config"), "<none>") << "no configuration before the first definition";
    Call("wallpaper_set_config", kDefinition);
    EXPECT_TRUE(SameJson(VariableJson("wallpaper_config"), kConfig))
        << "sections nest, a bool reads as a number, nameless elements and childless sections add nothing";
    Call("wallpaper_set_subscriptions", R"(["desktop_mouse"])");
    EXPECT_FALSE(Wallpaper_MouseHookOn()) << "outside live-wallpaper mode subscriptions do nothing";
    EXPECT_EQ(VariableJson("wallpaper_subscription_data"), "<none>");

    struct Bad {
        const char* json;
        const char* message;
    } const bad[] = {
        {R"({"a":1})", "Error in LiveWallpaper config definition. Expected array."},
        {R"([1])", "Error in LiveWallpaper config definition. Array members should be objects."},
        {R"([{"type":"section","name":"s","children":5}])",
         "Error in LiveWallpaper config definition. Expected array in children property in section."},
        {R"([{"name":"n","value":[1]}])",
         "Error in LiveWallpaper config definition. Unsupported value of property 'n' of kind '2'."},
    };
    for (const Bad& b : bad) {
        // A new capture for each case, so that a message printed by an earlier one cannot satisfy
        // the check.
        ConsoleCapture out;
        Call("wallpaper_set_config", b.json);
        EXPECT_TRUE(out.Has(b.message)) << b.json << "\n" << out.Text();
        EXPECT_TRUE(SameJson(VariableJson("wallpaper_config"), kConfig)) << "the earlier configuration stays";
        ScriptError_Reset();
    }

    g_RunnerOptions.wallpaper = true;
    // The other name in front does not keep desktop_mouse from being found, and accepting the list
    // turns the subscription data from absent into an empty struct.
    Call("wallpaper_set_subscriptions", R"(["a","desktop_mouse"])");
    EXPECT_TRUE(Wallpaper_MouseHookOn());
    EXPECT_TRUE(SameJson(VariableJson("wallpaper_subscription_data"), "{}"));
    Call("wallpaper_set_subscriptions", R"([])");
    EXPECT_FALSE(Wallpaper_MouseHookOn());
    ConsoleCapture out;
    Call("wallpaper_set_subscriptions", R"(["a",2])");
    EXPECT_TRUE(out.Has("Error in LiveWallpaper subscriptions definition. Array members should be strings."));
}

// An update handles messages within its time budget; on a loaded machine some wait for the next
// updates, so a step's messages are taken by as many updates as they need (later ones find none).
void ProcessAll(NetworkManager& link, int64_t now) {
    for (int i = 0; i < 50; ++i)
        link.Process(now);
}

// Follows one link through its life; each step builds on the configuration and the time left by
// the step before. Process takes the time as an argument, so the test can jump to the next ping
// without waiting for it.
TEST_F(Wallpaper, TheLinkToTheHost) {
    g_RunnerOptions.wallpaper = true;
    FakeHost host;
    Wallpaper_StartNetwork(host.port);
    NetworkManager* link = Wallpaper_GetNetworkManager();
    ASSERT_TRUE(link && link->HasSocket());
    ASSERT_TRUE(host.Accept());
    Call("wallpaper_set_config", kDefinition);
    Call("wallpaper_set_subscriptions", R"(["desktop_mouse"])");
    link->Process(1); // sends what waited for the connection
    std::vector<std::string> sent = host.Read();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(SameJson(sent[0], std::string(R"({"type":"config_definition","value":)") + kDefinition + "}"))
        << sent[0];
    EXPECT_TRUE(SameJson(sent[1], std::string(R"({"type":"config","value":)") + kConfig + "}")) << sent[1];
    EXPECT_TRUE(SameJson(
        sent[2],
        R"({"type":"subscriptions","value":{"subscriber":"win_runner","subscriptions":["desktop_mouse"]}})"))
        << sent[2];

    // Two messages in one write, then one split across two reads (two updates of the frame).
    const std::string split = Frame(R"({"type":"subscription_data","value":{"x":4}})");
    // Text that is not JSON must be skipped without dropping the link or losing the update before
    // it. The 9 bytes of the split frame are its length and the first five characters of its text.
    host.Write(Frame(R"({"type":"config_update","value":{"speed":9}})") + Frame("not json") +
               split.substr(0, 9));
    // Gives the loopback time to deliver, so that the updates find the bytes waiting.
    usleep(20000);
    ProcessAll(*link, 2);
    EXPECT_TRUE(SameJson(VariableJson("wallpaper_config"), R"({"speed":9})"))
        << "an update replaces the whole configuration";
    EXPECT_TRUE(SameJson(VariableJson("wallpaper_subscription_data"), "{}"))
        << "the rest has not arrived yet";
    host.Write(split.substr(9));
    usleep(20000);
    ProcessAll(*link, 3);
    EXPECT_TRUE(SameJson(VariableJson("wallpaper_subscription_data"), R"({"x":4})")) << "kept across reads";

    // The reset undoes the update before it. The last three messages, a value that is no struct, a
    // message that is no object and one without a type, must change nothing. Only the reset is
    // answered, hence the single message read afterwards.
    host.Write(Frame(R"({"type":"config_update","value":{"speed":1}})") +
               Frame(R"({"type":"config_reset"})") + Frame(R"({"type":"config_update","value":5})") +
               Frame("[1]") + Frame(R"({"value":1})"));
    usleep(20000);
    ProcessAll(*link, 4);
    EXPECT_TRUE(SameJson(VariableJson("wallpaper_config"), kConfig)) << "a reset restores the defined values";
    sent = host.Read();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(SameJson(sent[0], std::string(R"({"type":"config","value":)") + kConfig + "}"))
        << "and sends them back: " << sent[0];

    host.raw.clear();
    link->Process(NetworkManager::kPingInterval + 4);
    host.Read();
    // Compared byte for byte and not as JSON: the length 0x10 counts the 16 characters of the
    // text, the space after the colon included, and 4 + 16 makes 20.
    EXPECT_EQ(host.raw, std::string("\x10\x00\x00\x00{\"type\": \"ping\"}", 20));

    // A length no message may have: the link goes; the next ping connects again.
    ConsoleCapture out;
    host.Write(std::string("\xff\xff\xff\x7f", 4));
    usleep(20000);
    // Only one tick after the last ping, so the drop can be seen before a reconnect is due.
    link->Process(NetworkManager::kPingInterval + 5);
    EXPECT_FALSE(link->HasSocket());
    EXPECT_TRUE(host.Closed());
    // One interval and one tick after the last ping, so a new one is due and brings a new
    // connection with it.
    link->Process(2 * NetworkManager::kPingInterval + 5);
    EXPECT_TRUE(link->HasSocket());
    ASSERT_TRUE(host.Accept());
    host.raw.clear();
    host.Write(Frame(R"({"type":"connected","value":{"speed":2}})"));
    usleep(20000);
    // Definition and subscriptions go out again without a script call. The configuration between
    // them is the one the host has just supplied, speed 2, and not the defined values.
    ProcessAll(*link, 2 * NetworkManager::kPingInterval + 6);
    sent = host.Read();
    ASSERT_EQ(sent.size(), 4u) << "the ping, then definition, configuration and subscriptions";
    EXPECT_TRUE(SameJson(sent[2], R"({"type":"config","value":{"speed":2}})")) << sent[2];
    EXPECT_TRUE(out.Has("Connecting to 127.0.0.1:" + std::to_string(host.port) + "...\n")) << out.Text();
}

TEST_F(Wallpaper, NoHostIsRetriedAtPingTime) {
    g_RunnerOptions.wallpaper = true;
    int port;
    {
        // The destructor at the end of the block closes the listener, so the port is known to have
        // been free and a connection to it is refused.
        FakeHost gone; // a port nobody listens on any more
        port = gone.port;
    }
    ConsoleCapture out;
    Wallpaper_StartNetwork(port);
    NetworkManager* link = Wallpaper_GetNetworkManager();
    Call("wallpaper_set_config", kDefinition); // queued, never delivered
    usleep(20000);
    // The refusal has arrived during the sleep, so sending the queued messages fails and the
    // socket is given up.
    link->Process(NetworkManager::kPingInterval);
    EXPECT_FALSE(link->HasSocket()) << out.Text();
    EXPECT_TRUE(out.Has("Error sending packet.")) << out.Text();
}

} // namespace media_wallpaper_test
