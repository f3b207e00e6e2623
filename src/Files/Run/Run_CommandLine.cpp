/*
 * Cuts the command line into tokens, turns the known options into g_RunnerOptions and gives
 * scripts access to the tokens and to environment variables. RunnerParseCommandLine drives it:
 * each token goes through the shared buffer s_Token, is recorded in CommandLineArgs, and is looked
 * up in kOptions, whose entry tells how many following tokens are its values. Both the token list
 * and the text options own their strings, so a new parse frees the old ones first.
 */
#include "Files/Run/Run_CommandLine.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Value.h"
#include "Platform/MemoryManager.h"
#include "Platform/Paths.h"
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

CommandLineArgsList CommandLineArgs = {};
RunnerOptions g_RunnerOptions = {};
// Kept outside RunnerOptions, so ResetOptions does not clear it and a name set before a parse is
// still there during it.
char* g_pGameFileName = nullptr;

// Holds the last token cut, plus its terminator. Every cut overwrites it, so text that must
// outlive the next cut has to be copied.
static char s_Token[COMMAND_LINE_MAX_TOKEN + 1];

static char* CopyText(const char* text) {
    size_t n = strlen(text);
    char* copy = static_cast<char*>(MemAlloc(n + 1, __FILE__, __LINE__, false));
    memcpy(copy, text, n + 1);
    return copy;
}

// Frees the old string before copying the new one, so `text` must not point into the string the
// slot already holds. Null just empties the slot.
static void SetOwned(char** slot, const char* text) {
    if (*slot) MemFree(*slot);
    *slot = text ? CopyText(text) : nullptr;
}

void SetGameFileName(const char* text) {
    SetOwned(&g_pGameFileName, text);
}

const char* CommandLineTokenBuffer() {
    return s_Token;
}

// The freed pointers stay in the array; `count` alone tells which entries are valid, so readers
// must check it first.
static void ClearArgs() {
    for (int i = 0; i < CommandLineArgs.count; ++i)
        MemFree(CommandLineArgs.args[i]);
    CommandLineArgs.count = 0;
}

static void ResetOptions() {
    RunnerOptions& o = g_RunnerOptions;
    // These strings must be freed before the assignment below overwrites their pointers. A new
    // option field that owns its text has to be added to this list.
    char** owned[] = {&o.miniDumpDir,     &o.exitFile,        &o.recordFile,
                      &o.outputFile,      &o.debugOutputFile, &o.profileDumpFile,
                      &o.debuggerAddress, &o.debuggerPing,    &o.debuggerToken};
    for (char** s : owned)
        SetOwned(s, nullptr);
    o = RunnerOptions{};
    // For these fields zero is a real setting, so -1 is the default: zero would mean -novb,
    // monitor 0, or a debugger port chosen by the system.
    o.vertexBufferMethod = -1;
    o.monitor = -1;
    o.debuggerPort = -1;
    o.sleepMargin = 10;
}

void FreeCommandLine() {
    ClearArgs();
    ResetOptions();
}

// The unsigned cast keeps bytes from 0x80 up, as in UTF-8 text, from comparing as negative and
// splitting words. The terminator is not a separator, so loops that skip separators stop at the
// end of the text.
static inline bool IsSeparator(char c) {
    return static_cast<unsigned char>(c) <= 0x20 && c != '\0';
}

// Cuts the token starting at pos into s_Token; returns the position after it, and whether there
// was a token at all (only separators were left otherwise).
static int64_t CutToken(int64_t pos, const char* text, bool* found) {
    // Emptied first, so that a call that finds no token leaves an empty one rather than the
    // previous token.
    s_Token[0] = '\0';
    *found = false;
    while (IsSeparator(text[pos]))
        ++pos;
    if (text[pos] == '\0') return pos;
    *found = true;
    size_t len = 0;
    bool quoted = false;
    for (; text[pos] != '\0'; ++pos) {
        char c = text[pos];
        // A quote may open or close anywhere in a token and is itself dropped: a"b c"d gives ab
        // cd. There is no escape for a quote, and an unclosed one runs to the end of the text.
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && IsSeparator(c)) break;
        if (len < COMMAND_LINE_MAX_TOKEN) s_Token[len++] = c; // longer text is dropped
    }
    s_Token[len] = '\0';
    return pos;
}

// Once the list is full, tokens are still cut into s_Token, so options late in a long command line
// take effect even though they are not recorded.
int64_t NextCommandLineToken(int64_t pos, const char* text) {
    bool found;
    pos = CutToken(pos, text, &found);
    if (found && CommandLineArgs.count < COMMAND_LINE_MAX_ARGS)
        CommandLineArgs.args[CommandLineArgs.count++] = CopyText(s_Token);
    return pos;
}

// Cuts by the same rules but leaves CommandLineArgs alone and has no limit on the number of
// tokens. It does overwrite s_Token. Trailing separators add no empty entry, while a quoted empty
// token does.
std::vector<std::string> CommandLineTokens(const char* text) {
    std::vector<std::string> out;
    if (!text) return out;
    int64_t pos = 0;
    while (text[pos] != '\0') {
        bool found;
        pos = CutToken(pos, text, &found);
        if (found) out.push_back(s_Token);
    }
    return out;
}

namespace {
enum class Opt {
    Debug,
    Trace,
    VmTrace,
    Ext,
    NoErrors,
    OldExec,
    NoAudio,
    InAWindow,
    MiniDump,
    FullMiniDump,
    OutputDebugString,
    MiniDumpDir,
    Game,
    Exit,
    Dir,
    ZpDebugPath,
    Record,
    Software,
    Intel,
    AudioDebug,
    NetworkDebug,
    VanillaGFX,
    Playback,
    Output,
    DebugOutput,
    Headless,
    ProfileDump,
    SleepMargin,
    MultiVB,
    NoVB,
    CompressTextures,
    ManualVSync,
    NoDirectInput,
    RunTest,
    Wallpaper,
    Monitor,
    Debugger,
    DebuggerAddress,
    DebuggerWait,
    DebuggerPing,
    DebuggerToken
};
struct OptionEntry {
    const char* name;
    Opt opt;
    // At most 2, the size of the value array in RunnerParseCommandLine.
    int values; // number of value tokens that follow
};
// Matched in this order, whole tokens, case-sensitively.
constexpr OptionEntry kOptions[] = {
    {"-debug", Opt::Debug, 0},
    {"-trace", Opt::Trace, 0},
    {"-vmtrace", Opt::VmTrace, 0},
    {"-ext", Opt::Ext, 0},
    {"-noerrors", Opt::NoErrors, 0},
    {"-oldexec", Opt::OldExec, 0},
    {"-noaudio", Opt::NoAudio, 0},
    {"-inawindow", Opt::InAWindow, 0},
    {"-minidump", Opt::MiniDump, 0},
    {"-fullminidump", Opt::FullMiniDump, 0},
    {"-outputdebugstring", Opt::OutputDebugString, 0},
    {"-minidumpdir", Opt::MiniDumpDir, 1},
    {"-game", Opt::Game, 1},
    {"-exit", Opt::Exit, 1},
    {"-dir", Opt::Dir, 1},
    {"-zpdebugpath", Opt::ZpDebugPath, 1},
    {"-record", Opt::Record, 1},
    {"-software", Opt::Software, 0},
    {"-intel", Opt::Intel, 0},
    {"-audiodebug", Opt::AudioDebug, 0},
    {"-networkdebug", Opt::NetworkDebug, 0},
    {"-vanillaGFX", Opt::VanillaGFX, 0},
    {"-playback", Opt::Playback, 1},
    {"-output", Opt::Output, 1},
    {"-debugoutput", Opt::DebugOutput, 1},
    {"-headless", Opt::Headless, 0},
    {"-profiledump", Opt::ProfileDump, 2},
    {"-sleepmargin", Opt::SleepMargin, 1},
    {"-multivb", Opt::MultiVB, 0},
    {"-novb", Opt::NoVB, 0},
    {"-compresstextures", Opt::CompressTextures, 0},
    {"-manualvsync", Opt::ManualVSync, 0},
    {"-nodirectinput", Opt::NoDirectInput, 0},
    {"-runTest", Opt::RunTest, 0},
    {"-wallpaper", Opt::Wallpaper, 0},
    {"-monitor", Opt::Monitor, 1},
    {"-debugger", Opt::Debugger, 1},
    {"-debuggeraddress", Opt::DebuggerAddress, 1},
    {"-debuggerwait", Opt::DebuggerWait, 0},
    {"-debuggerping", Opt::DebuggerPing, 1},
    {"-debuggertoken", Opt::DebuggerToken, 1},
};
} // namespace

// Starts from default options on every call, so nothing carries over from an earlier parse except
// the game file name. Null text resets the options but keeps the recorded tokens; empty text
// clears both.
void RunnerParseCommandLine(const char* text) {
    ResetOptions();
    if (!text) return;
    ClearArgs();
    if (*text == '\0') return;

    RunnerOptions& o = g_RunnerOptions;
    int64_t pos = 0;
    while (text[pos] != '\0') {
        pos = NextCommandLineToken(pos, text);
        // A quoted empty token also ends up here, after it has been recorded as an argument.
        if (s_Token[0] == '\0') continue; // only separators were left
        const OptionEntry* hit = nullptr;
        for (const OptionEntry& e : kOptions) {
            if (strcmp(e.name, s_Token) == 0) {
                hit = &e;
                break;
            }
        }
        if (!hit) continue; // the program path, stray words and unknown options
        // Values: the next tokens (a missing value is empty text).
        char* value[2] = {nullptr, nullptr};
        for (int i = 0; i < hit->values; ++i) {
            // The next token is taken as the value whatever it looks like: in "-record -debug" the
            // file name is "-debug" and debug stays off. At the end of the text s_Token is left
            // empty, so a value is never null and the cases below need no null check.
            pos = NextCommandLineToken(pos, text);
            value[i] = CopyText(s_Token);
        }
        switch (hit->opt) {
        case Opt::Debug:
            // The order matters: "-debug -game x" turns debugging on, while "-game x -debug" does
            // not.
            if (!g_pGameFileName) {
                o.debug = true;
                o.overlayFlags = 0x40000002u;
                o.physicsAssertErrors = true;
            }
            break;
        case Opt::Trace:
            o.trace = true;
            break;
        case Opt::Ext:
            o.extensionsDisabled = true;
            break;
        case Opt::NoErrors:
            o.noErrors = true;
            break;
        case Opt::OldExec:
            o.oldExec = true;
            break;
        case Opt::NoAudio:
            o.noAudio = true;
            break;
        case Opt::InAWindow:
            o.inAWindow = true;
            break;
        case Opt::MiniDump:
            o.crashHandler = true;
            break;
        case Opt::FullMiniDump:
            o.crashHandler = true;
            o.fullMiniDump = true;
            break;
        case Opt::OutputDebugString:
            o.outputDebugString = true;
            break;
        case Opt::MiniDumpDir:
            SetOwned(&o.miniDumpDir, value[0]);
            break;
        case Opt::Game:
            SetGameFileName(value[0]);
            break;
        case Opt::Exit:
            SetOwned(&o.exitFile, value[0]);
            break;
        case Opt::Record:
            SetOwned(&o.recordFile, value[0]);
            // Both options write recordFile, so the name given last is the one kept, but once
            // -playback has been seen a later -record does not switch recording on.
            if (!o.playbackInput) o.recordInput = true;
            break;
        case Opt::Playback: // playback wins over recording
            SetOwned(&o.recordFile, value[0]);
            o.playbackInput = true;
            o.recordInput = false;
            break;
        case Opt::AudioDebug:
            // Added to the flags already there: after -debug, 0x40000002 becomes 0x40000012.
            o.overlayFlags |= 0x40000010u;
            break;
        case Opt::NetworkDebug:
            o.networkDebug = true;
            break;
        case Opt::Output:
            SetOwned(&o.outputFile, value[0]);
            break;
        case Opt::DebugOutput:
            SetOwned(&o.debugOutputFile, value[0]);
            break;
        case Opt::Headless:
            o.headless = true;
            o.crashHandler = true;
            break;
        case Opt::ProfileDump:
            SetOwned(&o.profileDumpFile, value[0]);
            o.profileDumpSeconds = atoi(value[1]);
            break;
        case Opt::SleepMargin:
            o.sleepMargin = atoi(value[0]);
            // Tells an explicit margin of 10 from the default of 10.
            o.sleepMarginGiven = true;
            break;
        case Opt::MultiVB:
            o.vertexBufferMethod = 1;
            break;
        case Opt::NoVB:
            o.vertexBufferMethod = 0;
            break;
        case Opt::ManualVSync:
            o.manualVSync = true;
            break;
        case Opt::NoDirectInput:
            o.noDirectInput = true;
            break;
        case Opt::Wallpaper:
            o.wallpaper = true;
            break;
        case Opt::Debugger: {
            // A port of 0 lets the system choose one (the runner prints it).
            char* end = nullptr;
            // The whole value must be a number: "80x" stops at the x and gives -1, as does 70000.
            // An empty value parses as 0.
            long port = strtol(value[0], &end, 10);
            o.debuggerPort =
                (end && *end == '\0' && port >= 0 && port <= 65535) ? static_cast<int>(port) : -1;
            break;
        }
        case Opt::DebuggerAddress:
            SetOwned(&o.debuggerAddress, value[0]);
            break;
        case Opt::DebuggerWait:
            o.debuggerWait = true;
            break;
        case Opt::DebuggerPing:
            SetOwned(&o.debuggerPing, value[0]);
            break;
        case Opt::DebuggerToken:
            SetOwned(&o.debuggerToken, value[0]);
            break;
        case Opt::Monitor:
            // "main" gives the same -1 as leaving the option out. Other text goes through atoi, so
            // a word that is not a number selects 0.
            if (strcmp(value[0], "span") == 0)
                o.monitor = -2;
            else if (strcmp(value[0], "main") == 0)
                o.monitor = -1;
            else
                o.monitor = atoi(value[0]);
            break;
        // The table entries of options without a case still matter: the value after -dir is
        // consumed here instead of being looked up as an option.
        default:
            break; // accepted without effect
        }
        // The cases keep their own copies through SetOwned, so these temporary ones are freed for
        // every option.
        for (char* v : value)
            if (v) MemFree(v);
    }
}

// parameter_count(): the number of tokens, the program's path included.
static void F_ParameterCount(RValue& result, CInstance*, CInstance*, int, RValue*) {
    InitReal(&result, CommandLineArgs.count);
}

// parameter_string(n): token n, or an empty string outside 0..count-1.
static void F_ParameterString(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Stays -1 when the argument is missing or not a number, which the range check below turns
    // into an empty string.
    int64_t n = -1;
    if (argc >= 1 &&
        (args[0].Kind() == KIND_NUMBER || args[0].Kind() == KIND_INT32 || args[0].Kind() == KIND_INT64))
        n = TruncToInt64(NumericValue(&args[0]));
    NewStringValue(&result, (n >= 0 && n < CommandLineArgs.count) ? CommandLineArgs.args[n] : "");
}

// environment_get_variable(name): the variable's value, or an empty string when it is not set.
static void F_EnvironmentGetVariable(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const char* name = argc >= 1 ? ArgString(args, 0) : nullptr;
    std::optional<std::string> value = GetEnvironmentVariableUtf8(name);
    // A variable that is set but empty reads the same as one that is not set.
    NewStringValue(&result, value ? value->c_str() : "");
}

int CommandLine_ArgCount() {
    return CommandLineArgs.count;
}

// Hands out a duplicate because the list's own strings are freed by the next parse or by
// FreeCommandLine. An index outside the list gives null, unlike parameter_string, which gives an
// empty string.
char* CommandLine_ArgCopy(int index) {
    if (index < 0 || index >= CommandLineArgs.count || !CommandLineArgs.args[index]) return nullptr;
    return DuplicateString(CommandLineArgs.args[index]);
}

void RegisterCommandLineFunctions() {
    AddBuiltinFunction("parameter_count", F_ParameterCount, 0, true);
    AddBuiltinFunction("parameter_string", F_ParameterString, 1, true);
    AddBuiltinFunction("environment_get_variable", F_EnvironmentGetVariable, 1, true);
}
