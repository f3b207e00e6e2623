#include "Files/Debug/Debug_Remote.h"
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Function/Function_Game.h"
#include "Files/Networking/Network_Functions.h"
#include "Files/Networking/zpServer.h"
#include "Files/Networking/zpSocket.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/DS_GCProxy.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Device.h"
#include "Platform/MemoryManager.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include <algorithm>
#include <malloc.h>
#include <vector>
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Priority.h"
#include "Files/Support/DS_Queue.h"
#include "Files/Support/DS_Registry.h"
#include "Files/Support/DS_Stack.h"
#include "Platform/Mutex.h"
#include "Files/Timeline/Timeline.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Kilnworks.h"
#include "Platform/Timing.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unordered_map>

// ---------------------------------------------------------------------------------------------
// Reading and writing

bool DebugRequestReader::Take(void* out, uint32_t n) {
    if (!m_ok || n > m_length - m_position) {
        m_ok = false;
        memset(out, 0, n);
        return false;
    }
    memcpy(out, m_bytes + m_position, n);
    m_position += n;
    return true;
}

uint32_t DebugRequestReader::U32() {
    uint32_t v;
    Take(&v, 4);
    return v;
}

uint64_t DebugRequestReader::U64() {
    uint64_t v;
    Take(&v, 8);
    return v;
}

double DebugRequestReader::F64() {
    double v;
    Take(&v, 8);
    return v;
}

bool DebugRequestReader::Blob(std::string* out, uint32_t limit) {
    uint32_t n = U32();
    if (!m_ok || n > limit || n > m_length - m_position) {
        m_ok = false;
        return false;
    }
    out->assign(reinterpret_cast<const char*>(m_bytes + m_position), n);
    m_position += n;
    // A text sent by the tool counts its NUL; the name is what comes before it.
    size_t nul = out->find('\0');
    if (nul != std::string::npos) out->resize(nul);
    return true;
}

void DebugReplyWriter::Put(const void* p, size_t n) {
    if (!Fits(n)) {
        m_overflow = true;
        return;
    }
    // Grown by doubling, but never beyond the limit: a reply near it holds no more than it.
    const size_t need = m_bytes.size() + n;
    if (need > m_bytes.capacity()) m_bytes.reserve(std::min(m_limit, std::max(need, 2 * m_bytes.capacity())));
    const uint8_t* b = static_cast<const uint8_t*>(p);
    m_bytes.insert(m_bytes.end(), b, b + n);
}

void DebugReplyWriter::Text(const char* text) {
    if (!text) text = "<null>";
    size_t n = strlen(text) + 1;
    U32(static_cast<uint32_t>(n));
    Put(text, n);
}

void DebugReplyWriter::PatchU32(size_t at, uint32_t v) {
    if (at + 4 <= m_bytes.size()) memcpy(m_bytes.data() + at, &v, 4);
}

// ---------------------------------------------------------------------------------------------
// State

namespace {

constexpr int32_t kMaxMarkers = 4096;
constexpr size_t kConsoleTextSize = 32768;
constexpr int32_t kFpsHistory = 128;

struct Marker {
    uint32_t category;
    std::string text;
};

// The structs and arrays sent to the tool, by the address it was given (a struct's own, an array's
// record) and by the collected object behind it (the struct, the array's holder). The collector says
// when an object leaves its table, dying or about to become another object at the same address, and
// the object is forgotten then: an address is found only while its object lives. Nothing here ever
// reads an object it holds.
class HandedOutTable {
  public:
    static constexpr size_t kMax = size_t{1} << 16;
    void Note(uint64_t address, ZPObjectBase* object, bool array) {
        if (byAddress.count(address)) return;
        // Full: the tool is sent the objects again with the next state it asks for.
        if (byAddress.size() >= kMax) clear();
        byAddress[address] = Entry{object, array};
        byObject[object] = address;
    }
    ZPObjectBase* Find(uint64_t address, bool array) const {
        auto it = byAddress.find(address);
        return it != byAddress.end() && it->second.array == array ? it->second.object : nullptr;
    }
    void Forget(const ZPObjectBase* object) {
        auto it = byObject.find(object);
        if (it == byObject.end()) return;
        byAddress.erase(it->second);
        byObject.erase(it);
    }
    bool empty() const { return byObject.empty(); }
    void clear() {
        byAddress.clear();
        byObject.clear();
    }

  private:
    struct Entry {
        ZPObjectBase* object;
        bool array;
    };
    std::unordered_map<uint64_t, Entry> byAddress;
    std::unordered_map<const ZPObjectBase*, uint64_t> byObject;
};

// All the debugger's expressions run in one service of the link share this many instructions (each
// at most VM_WATCH_STEP_LIMIT), so a flood of looping watches costs a frame a bounded time.
constexpr int64_t kEvaluationStepsPerService = 2 * VM_WATCH_STEP_LIMIT;

// A peer that has connected but not yet proved it holds the token.
struct PendingPeer {
    zpSocket* socket;
    int64_t since;
    bool challenged;
    uint8_t challenge[32];
};
constexpr int64_t kProveWithinMicros = 5000000;

struct LinkState {
    std::unique_ptr<zpServer> server;
    zpSocket* client = nullptr; // the connected tool (one at a time is served)
    bool connected = false;
    bool paused = false;
    bool quitRequested = false;
    bool breakpointsReceived = false;
    bool heldOff = false;
    int32_t picked = -1;
    bool consoleForwarding = false;
    std::vector<float> fps;
    std::vector<Marker> markers;
    bool markerOverflow = false;
    std::mutex consoleLock; // console lines may come from any thread
    std::string consoleText;
    bool consoleMade = false;
    std::string pendingError;
    bool hasPendingError = false;
    int32_t firstUnknownVariable = 100000; // ids at or above it go by name
    bool descriptionSent = false;
    bool inService = false;
    // While no tool is connected, the game announces itself by datagram to a configured place.
    bool pinging = false;
    std::string pingAddress;
    int pingPort = 0;
    int32_t pingSocket = -1;
    int64_t lastPing = 0;
    // The thread that serves the tool while a modal dialog blocks the main thread.
    std::unique_ptr<std::thread> background;
    std::mutex termMutex;
    bool backgroundStop = false;
    // The condition bytes of each breakpoint (the table points into them).
    std::map<uint64_t, std::vector<uint8_t>> conditions;
    // The expression strings of the evaluation under way.
    std::vector<const char*> strings;
    // The structs and arrays sent to the tool on this connection, by the address it was given: the
    // only addresses commands 8 and 12 read, and only while the same object is still alive.
    HandedOutTable handedOut;
    // Instructions the debugger's expressions may still run in this service of the link.
    int64_t evaluationSteps = kEvaluationStepsPerService;
    bool evaluationsSpentNoted = false;
    // The token a peer must prove it holds (empty: none), and the peers that have not yet.
    std::string token;
    std::vector<PendingPeer> pending;
} g;

uint64_t AddressOf(const void* p) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

// The code unit whose bytecode holds an instruction starting at this address, and the offset; null when
// the address names no instruction of a live unit (the tool sends addresses back: they are checked
// rather than written through).
CCode* CodeAtInstruction(uint64_t address, int32_t* offset) {
    for (CCode* c = g_FirstCode; c; c = c->m_next) {
        VMBuffer* b = c->m_code;
        if (!b || !b->instructions || b->length < 4) continue;
        uint64_t start = AddressOf(b->instructions);
        if (address < start || address - start > static_cast<uint64_t>(b->length - 4)) continue;
        int32_t off = static_cast<int32_t>(address - start);
        VMPredecoded* idx = b->predecoded ? b->predecoded : VMBuffer_BuildIndex(b);
        if (!idx) return nullptr;
        int32_t n = idx->InstructionAt(off);
        if (n < 0 || n >= static_cast<int32_t>(idx->insns.size()) - 1) return nullptr;
        *offset = off;
        return c;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Addresses handed out

void ForgetHandedOut(ZPObjectBase* object) {
    if (!g.handedOut.empty()) g.handedOut.Forget(object);
}

// Remembers that the tool was given this address for the object (a struct, or an array's holder).
void NoteHandedOut(uint64_t address, ZPObjectBase* object, bool array) {
    // What the collector does not track could go without notice: it is never read back.
    if (!address || !object || object->m_gcSlot < 0) return;
    g_GCObjectLeaves = ForgetHandedOut;
    g.handedOut.Note(address, object, array);
}

// The live object the tool was given this address for, or null.
ZPObjectBase* HandedOutObject(uint64_t address, bool array) {
    return g.handedOut.Find(address, array);
}

// ---------------------------------------------------------------------------------------------
// Records

void WriteValue(DebugReplyWriter& w, const RValue& v) {
    w.U32(v.kind);
    switch (v.kind & 0x0FFFFFFFu) {
    case KIND_NUMBER:
    case KIND_BOOL:
        w.F64(v.val);
        break;
    case KIND_STRING:
        w.Text(v.pString ? ValueStringText(&v) : nullptr);
        break;
    case KIND_ARRAY:
        if (v.pArray) NoteHandedOut(AddressOf(v.pArray), ArrayThingObject(v.pArray), true);
        w.U64(static_cast<uint64_t>(v.v64));
        break;
    case KIND_PTR:
    case KIND_INT64:
    case KIND_REF:
        w.U64(static_cast<uint64_t>(v.v64));
        break;
    case KIND_STRUCT:
        NoteHandedOut(AddressOf(v.pObj), v.pObj, false);
        w.U64(AddressOf(v.pObj));
        w.S32(v.pObj ? v.pObj->m_kind : 0);
        break;
    case KIND_INT32:
        w.S32(v.v32);
        break;
    default:
        break;
    }
}

void WriteSelfField(DebugReplyWriter& w, CInstance* object) {
    if (object && object->m_kind == OBJECT_KIND_INSTANCE) {
        w.U32(static_cast<uint32_t>(object->id));
        return;
    }
    w.U32(0xFFFFFFFFu);
    RValue v{};
    if (object) {
        v.pObj = object;
        v.kind = KIND_STRUCT;
    } else {
        v.kind = KIND_UNSET;
    }
    WriteValue(w, v);
}

void WriteLocals(DebugReplyWriter& w, ZPObjectBase* locals, bool send) {
    size_t at = w.Size();
    w.U32(0);
    if (!send || !locals || !locals->m_varMap) return;
    uint32_t n = 0;
    const VariableMap* m = locals->m_varMap;
    for (int32_t i = 0; i < m->capacity; ++i) {
        const VariableMapBucket& b = m->buckets[i];
        if (b.hash == 0 || !b.cell) continue;
        w.S32(b.key);
        WriteValue(w, *b.cell);
        ++n;
    }
    w.PatchU32(at, n);
}

void WriteGlobals(DebugReplyWriter& w, bool send) {
    size_t at = w.Size();
    w.U32(0);
    if (!send || !g_GlobalObject || !g_GlobalObject->m_varMap) return;
    uint32_t n = 0;
    const VariableMap* m = g_GlobalObject->m_varMap;
    for (int32_t i = 0; i < m->capacity; ++i) {
        const VariableMapBucket& b = m->buckets[i];
        if (b.hash == 0 || !b.cell || b.key < 100000) continue;
        const RValue& v = *b.cell;
        if (v.Kind() == KIND_UNSET) continue;
        if (v.Kind() == KIND_STRUCT && v.pObj &&
            (v.pObj->m_kind == OBJECT_KIND_SCRIPTREF || v.pObj->m_kind == OBJECT_KIND_CONTAINER))
            continue;
        const char* name = b.key >= g.firstUnknownVariable ? Variable_GetName(b.key) : nullptr;
        if (name) {
            w.S32(-1);
            w.Text(name);
        } else {
            w.S32(b.key - 100000);
        }
        WriteValue(w, v);
        ++n;
    }
    w.PatchU32(at, n);
}

void WriteInstanceList(DebugReplyWriter& w, bool send) {
    size_t at = w.Size();
    w.U32(0);
    if (!send || !Run_CurrentRoom) return;
    uint32_t n = 0;
    for (CInstance* i = Run_CurrentRoom->active.first; i; i = i->roomNext) {
        w.U32(static_cast<uint32_t>(i->id));
        w.U32(static_cast<uint32_t>(i->object_index));
        ++n;
    }
    w.PatchU32(at, n);
}

void WriteConsoleText(DebugReplyWriter& w) {
    std::lock_guard<std::mutex> lock(g.consoleLock);
    if (!g.consoleMade) {
        w.Text("");
        return;
    }
    w.Text(g.consoleText.c_str());
    g.consoleText.clear();
}

void WritePendingError(DebugReplyWriter& w) {
    w.Text(g.hasPendingError ? g.pendingError.c_str() : "");
    g.hasPendingError = false;
    g.pendingError.clear();
}

// ---------------------------------------------------------------------------------------------
// Expressions (watches and breakpoint conditions)

bool PatchU32At(std::vector<uint8_t>& code, uint64_t offset, uint32_t value, uint32_t keepMask) {
    if (offset > code.size() || code.size() - offset < 4) return false;
    uint32_t old;
    memcpy(&old, code.data() + offset, 4);
    uint32_t v = (old & keepMask) | (value & ~keepMask);
    memcpy(code.data() + offset, &v, 4);
    return true;
}

} // namespace

bool Debug_ReadExpression(DebugRequestReader& in, bool watch, DebugExpression* out) {
    std::string name;
    if (!in.Blob(&name)) return false;
    uint32_t size = in.U32();
    // The code cannot be longer than the request that carries it.
    if (!in.ok() || size > in.Remaining()) return false;
    out->code.resize(size);
    if (size && !in.Bytes(out->code.data(), size)) return false;
    out->resolved = true;
    uint32_t groups = in.U32();
    for (uint32_t g2 = 0; in.ok() && g2 < groups; ++g2) {
        std::string variable;
        if (!in.Blob(&variable)) return false;
        uint32_t entries = in.U32();
        for (uint32_t e = 0; in.ok() && e < entries; ++e) {
            int32_t kind = in.S32();
            uint32_t offset = in.U32();
            if (!in.ok()) return false;
            int32_t id = Variable_FindForKind(variable.c_str(), kind);
            if (id < 0 && watch) {
                out->resolved = false;
                continue;
            }
            // Fixups outside the code are refused, not written past it.
            if (!PatchU32At(out->code, uint64_t{offset} + 4, static_cast<uint32_t>(id), 0xF8000000u))
                return false;
        }
    }
    uint32_t functions = in.U32();
    for (uint32_t f = 0; in.ok() && f < functions; ++f) {
        std::string function;
        if (!in.Blob(&function)) return false;
        uint32_t entries = in.U32();
        int32_t index = -1;
        if (!FindFunctionIndex(function.c_str(), &index)) index = -1;
        for (uint32_t e = 0; in.ok() && e < entries; ++e) {
            uint32_t offset = in.U32();
            if (!in.ok()) return false;
            if (!PatchU32At(out->code, uint64_t{offset} + (watch ? 0 : 4), static_cast<uint32_t>(index), 0))
                return false;
        }
    }
    uint32_t strings = in.U32();
    for (uint32_t i = 0; in.ok() && i < strings; ++i) {
        std::string text;
        if (!in.Blob(&text)) return false;
        out->strings.push_back(std::move(text));
    }
    uint32_t patches = in.U32();
    for (uint32_t i = 0; in.ok() && i < patches; ++i) {
        uint32_t offset = in.U32();
        if (!in.ok() || offset < 4) return false;
        if (!PatchU32At(out->code, uint64_t{offset} - 4, 0xC0070000u, 0)) return false;
    }
    return in.ok();
}

namespace {

// Runs an expression's code in the current frame; false when it raised an error or ran out of its
// instructions. A watch draws them from what this service of the link has left; a breakpoint
// condition, met while the game runs, has VM_WATCH_STEP_LIMIT of its own.
bool Evaluate(const DebugExpression& e, RValue* result, bool watch) {
    std::vector<const char*> texts;
    for (const std::string& s : e.strings)
        texts.push_back(s.c_str());
    const char* const* savedStrings = g_DebuggerStrings;
    int32_t savedCount = g_DebuggerStringCount;
    int32_t savedStep = g_DebuggerState.stepMode;
    g_DebuggerStrings = texts.data();
    g_DebuggerStringCount = static_cast<int32_t>(texts.size());
    g_DebuggerState.stepMode = -1;
    const int64_t limit = watch ? std::min(VM_WATCH_STEP_LIMIT, g.evaluationSteps) : VM_WATCH_STEP_LIMIT;
    int64_t used = 0;
    bool ok = !e.code.empty() && limit > 0 &&
              VM_EvaluateWatch(e.code.data(), static_cast<int32_t>(e.code.size()), result, limit, &used);
    if (watch) g.evaluationSteps -= std::min(used, g.evaluationSteps);
    if (!ok && limit > 0 && used >= limit) {
        OutputConsole->Output("Debugger: an expression was stopped after %lld instructions\n",
                              static_cast<long long>(used));
    } else if (limit == 0 && !g.evaluationsSpentNoted) {
        OutputConsole->Output("Debugger: the expressions of this frame have run all their instructions; the "
                              "rest answer \"Unable to evaluate\"\n");
        g.evaluationsSpentNoted = true;
    }
    g_DebuggerStrings = savedStrings;
    g_DebuggerStringCount = savedCount;
    g_DebuggerState.stepMode = savedStep;
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Commands

void Resume() {
    Debug_SetPaused(false);
}

void SetBreakpoints(DebugRequestReader& in) {
    uint32_t count = in.U32();
    g.breakpointsReceived = true;
    for (uint32_t i = 0; in.ok() && i < count; ++i) {
        uint64_t address = in.U64();
        uint32_t set = in.U32();
        uint32_t conditionSize = in.U32();
        if (!in.ok() || conditionSize > in.Remaining()) return;
        std::vector<uint8_t> condition(conditionSize);
        if (conditionSize && !in.Bytes(condition.data(), conditionSize)) return;
        int32_t offset = 0;
        CCode* code = CodeAtInstruction(address, &offset);
        if (!code) {
            DebugConsole->Output("Debugger: breakpoint at %llx is no instruction of the game\n",
                                 static_cast<unsigned long long>(address));
            continue;
        }
        uint8_t* word = code->m_code->instructions + offset;
        if (set) {
            uint32_t saved;
            if (VM_BreakpointSavedWord(word, &saved)) continue; // already set: left as it is
            auto& kept = g.conditions[address];
            kept = std::move(condition);
            VM_SetBreakpoint(word, static_cast<int32_t>(kept.size()), kept.empty() ? nullptr : kept.data());
            if (!VM_BreakpointSavedWord(word, &saved)) g.conditions.erase(address); // the table is full
        } else {
            VM_ForgetBreakpoint(word);
            g.conditions.erase(address);
        }
    }
}

void StepFrom(uint32_t mode) {
    const CCode* code = nullptr;
    int32_t line = -1, depth = 0;
    if (!VM_DebugPosition(&code, &line, &depth)) {
        code = nullptr;
        line = -1;
        depth = 0;
    }
    g_DebuggerState.stepCode = code;
    g_DebuggerState.stepLine = line;
    g_DebuggerState.stepDepth = depth;
    g.paused = false;
    g_DebuggerState.stepMode = mode == 0xFFFFFFFFu || mode > 2 ? -1 : static_cast<int32_t>(mode);
}

// The C heap's blocks in use less its free bytes, as the allocator reports them; the free bytes
// follow (the runner's pools take their blocks from that heap). Capped at 4 GiB - 1 in the u32.
void MemoryInUse(DebugReplyWriter& w) {
    const struct mallinfo2 heap = mallinfo2();
    const uint64_t used = static_cast<uint64_t>(heap.uordblks) + static_cast<uint64_t>(heap.hblkhd);
    w.U32(static_cast<uint32_t>(std::min<uint64_t>(used, 0xFFFFFFFFu)));
    w.U64(static_cast<uint64_t>(heap.fordblks));
}

// The 37 render-state words, the draw colour and alpha (0 to 255), and a zero word: 40 words.
void WriteRenderState(DebugReplyWriter& w, bool send) {
    if (!send) {
        w.U32(0);
        return;
    }
    w.U32(40);
    for (int32_t i = 1; i < RS_COUNT; ++i)
        w.U32(g_RenderStateManager.GetState(i));
    w.U32(Draw_GetColour());
    w.U32(Alpha_ToByte(Draw_GetAlpha()));
    w.U32(0);
}

// The texture-table entries in use, then every surface with its texture.
void WriteTexturesAndSurfaces(DebugReplyWriter& w, bool send) {
    if (!send) {
        w.U32(0);
        w.U32(0);
        return;
    }
    std::vector<int32_t> textures;
    for (int32_t id = 0; id < GR_Texture_Count(); ++id) {
        const TextureEntry* e = GR_Texture_Entry(id);
        if (e && e->inUse) textures.push_back(id);
    }
    std::vector<std::pair<int32_t, int32_t>> surfaces;
    GR_Surface_ForEach(
        [](const SurfaceRecord& s, void* user) {
            static_cast<std::vector<std::pair<int32_t, int32_t>>*>(user)->emplace_back(s.id, s.texture);
        },
        &surfaces);
    w.U32(static_cast<uint32_t>(textures.size()));
    w.U32(static_cast<uint32_t>(surfaces.size()));
    for (int32_t id : textures)
        w.S32(id);
    for (const auto& [surface, texture] : surfaces) {
        w.S32(surface);
        w.S32(texture);
    }
}

void FrameData(DebugRequestReader& in, DebugReplyWriter& w) {
    uint32_t token = in.U32();
    int32_t flags = in.S32();
    w.U32(g.paused ? 1 : 0);
    w.U32(token);
    w.U32(static_cast<uint32_t>(g.fps.size()));
    for (float f : g.fps)
        w.F32(f);
    g.fps.clear();
    w.S32(static_cast<int32_t>(g_FrameTiming.measuredFrameRate));
    MemoryInUse(w);
    w.U16(static_cast<uint16_t>(g.markers.size()));
    for (const Marker& m : g.markers) {
        w.U16(static_cast<uint16_t>(m.category));
        w.Text(m.text.c_str());
    }
    g.markers.clear();
    g.markerOverflow = false;
    WriteConsoleText(w);
    if (in.ok()) { // a short request changes no setting
        CProfiler::SetEnabled((flags & 1) != 0);
        g_FrameTiming.pacingEnabled = (flags & 2) == 0;
    }
    IBuffer profile;
    CProfiler::WriteToBuffer(&profile);
    if (profile.m_data && profile.m_position > 0)
        w.Bytes(profile.m_data, static_cast<size_t>(profile.m_position));
}

void WriteInstance(DebugReplyWriter& w, CInstance* inst);
void WriteDsCounts(DebugReplyWriter& w);

// The current call's arguments, then a record per call below the current position.
void WriteCallStack(DebugReplyWriter& w, bool send) {
    if (!send) {
        w.U32(0xFFFFFFFFu);
        return;
    }
    const RValue* args = nullptr;
    int32_t argc = 0;
    const int32_t n = VM_DebugCallStack(nullptr, 0, &args, &argc);
    std::vector<VMDebugCall> calls(static_cast<size_t>(n));
    VM_DebugCallStack(calls.data(), n, nullptr, nullptr);
    auto writeArgs = [&](const RValue* a, int32_t count) {
        count = a ? std::max(count, 0) : 0;
        w.U32(static_cast<uint32_t>(count));
        for (int32_t i = 0; i < count; ++i)
            WriteValue(w, a[i]);
    };
    writeArgs(args, argc);
    w.U32(static_cast<uint32_t>(calls.size()));
    for (const VMDebugCall& call : calls) {
        w.U64(AddressOf(call.code && call.code->m_code ? call.code->m_code->instructions : nullptr));
        w.U32(static_cast<uint32_t>(call.offset));
        WriteSelfField(w, call.self);
        WriteSelfField(w, call.other);
        writeArgs(call.args, call.argc);
        WriteLocals(w, call.locals, true);
    }
}

void ProgramState(DebugRequestReader& in, DebugReplyWriter& w) {
    int32_t flags = in.S32();
    w.U32(g.paused ? 1 : 0);
    if (!g.paused) {
        WriteGlobals(w, (flags & 8) != 0);
        WriteDsCounts(w);
        WriteInstanceList(w, (flags & 1) != 0);
        return;
    }
    MemoryInUse(w);
    VMDebugFrame f;
    if (VM_DebugFrame(&f)) {
        w.U64(AddressOf(f.code->m_code ? f.code->m_code->instructions : nullptr));
        w.U32(static_cast<uint32_t>(f.offset));
        WriteSelfField(w, f.self);
        WriteSelfField(w, f.other);
        WriteLocals(w, f.locals, (flags & 16) != 0);
        if ((flags & 32) && f.self && f.self->m_kind == OBJECT_KIND_INSTANCE) {
            w.U32(1);
            WriteInstance(w, f.self);
        } else {
            w.U32(0);
        }
        WriteCallStack(w, (flags & 64) != 0);
    } else {
        w.U64(0xFFFFFFFFFFFFFFFFull);
    }
    WriteGlobals(w, (flags & 8) != 0);
    WriteConsoleText(w);
    WriteDsCounts(w);
    WriteInstanceList(w, (flags & 1) != 0);
    WriteRenderState(w, (flags & 2) != 0);
    WriteTexturesAndSurfaces(w, (flags & 4) != 0);
    WritePendingError(w);
}

// A request of n entries: `entry` reads one and answers it, or says the request ran out (false). The
// reply's count is the number answered: a count larger than the request holds ends where the request
// does, and a reply that reached its cap takes no more.
template <typename Entry> void AnswerEach(uint32_t n, DebugReplyWriter& w, Entry entry) {
    const size_t at = w.Size();
    w.U32(0);
    uint32_t written = 0;
    for (uint32_t i = 0; i < n && !w.Overflowed() && entry(); ++i)
        ++written;
    w.PatchU32(at, written);
}
// The count of a request whose count is signed: a negative one asks for nothing.
uint32_t SignedCount(DebugRequestReader& in) {
    return static_cast<uint32_t>(std::max(in.S32(), 0));
}

void Watches(DebugRequestReader& in, DebugReplyWriter& w) {
    AnswerEach(in.U32(), w, [&] {
        uint32_t id = in.U32();
        DebugExpression e;
        if (!in.ok() || !Debug_ReadExpression(in, true, &e)) return false;
        RValue result{};
        result.kind = KIND_UNSET;
        bool ok = e.resolved && Evaluate(e, &result, true);
        w.U32(id);
        if (ok) {
            WriteValue(w, result);
        } else {
            RValue text{};
            MakeConstStringValue(&text, "Unable to evaluate");
            WriteValue(w, text);
            FreeValue(&text);
        }
        FreeValue(&result);
        return true;
    });
}

void BufferContents(DebugRequestReader& in, DebugReplyWriter& w) {
    AnswerEach(SignedCount(in), w, [&] {
        int32_t index = in.S32();
        uint32_t block = in.U32();
        if (!in.ok()) return false;
        w.U32(static_cast<uint32_t>(index));
        IBuffer* b = Buffer_Get(index);
        if (!b) {
            w.U32(0xFFFFFFFFu);
            return true;
        }
        uint64_t size = b->m_size > 0 && b->m_data ? static_cast<uint64_t>(b->m_size) : 0;
        uint64_t start = uint64_t{block} * 1024u; // 64 bits: a block number near 2^32 cannot wrap
        // An empty buffer sends no bytes from 0 (its last block would start at (0 - 1) / 1024 x 1024).
        if (start >= size) start = size == 0 ? 0 : (size - 1) / 1024 * 1024;
        uint64_t count = size - start > 1024 ? 1024 : size - start;
        w.U32(static_cast<uint32_t>(b->m_size));
        w.U32(static_cast<uint32_t>(b->m_kind));
        w.U32(static_cast<uint32_t>(b->m_alignment));
        w.U32(static_cast<uint32_t>(b->m_position));
        w.U32(static_cast<uint32_t>(start));
        w.U32(static_cast<uint32_t>(count));
        if (count) w.Bytes(b->m_data + start, static_cast<size_t>(count));
        return true;
    });
}

// A built-in variable of the instance as its getter reads it (0 when there is none or it fails).
double BuiltinNumber(CInstance* inst, const char* name) {
    int32_t id = BuiltinVariable_Find(name);
    if (id < 0) return 0;
    ScriptErrorSuppressScope quiet;
    RValue v{};
    v.kind = KIND_UNDEFINED;
    double d = 0;
    if (GetBuiltinVariable(inst, id, 0, &v) && !g_ErrorRaised) {
        switch (v.Kind()) {
        case KIND_NUMBER:
        case KIND_BOOL:
            d = v.val;
            break;
        case KIND_INT32:
            d = v.v32;
            break;
        case KIND_INT64:
        case KIND_REF:
            d = static_cast<double>(static_cast<int32_t>(v.v64 & 0xFFFFFFFF));
            break;
        default:
            break;
        }
    }
    FreeValue(&v);
    return d;
}

// A number as a u32 word: negative numbers keep their two's-complement pattern; out-of-range values
// (infinities, NaN, beyond 32 bits) are clamped rather than converted with undefined behaviour.
uint32_t Word(double d) {
    if (!(d == d)) return 0;
    if (d >= 4294967295.0) return 0xFFFFFFFFu;
    if (d <= -2147483648.0) return 0x80000000u;
    return d < 0 ? static_cast<uint32_t>(static_cast<int32_t>(d)) : static_cast<uint32_t>(d);
}

void WriteInstanceVariables(DebugReplyWriter& w, CInstance* inst) {
    size_t at = w.Size();
    w.U32(0);
    if (!inst || !inst->m_varMap) return;
    uint32_t n = 0;
    const VariableMap* m = inst->m_varMap;
    for (int32_t i = 0; i < m->capacity; ++i) {
        const VariableMapBucket& b = m->buckets[i];
        if (b.hash == 0 || !b.cell || b.cell->Kind() == KIND_UNSET) continue;
        if (b.key < g.firstUnknownVariable && g.descriptionSent) {
            w.S32(b.key);
        } else {
            w.S32(-1);
            w.Text(Variable_GetName(b.key));
        }
        WriteValue(w, *b.cell);
        ++n;
    }
    w.PatchU32(at, n);
}

// The instance's built-in fields in the tool's order, then its own variables.
void WriteInstance(DebugReplyWriter& w, CInstance* inst) {
    auto num = [inst](const char* name) { return BuiltinNumber(inst, name); };
    auto f = [&w](double d) { w.F32(static_cast<float>(d)); };
    auto u = [&w](double d) { w.U32(Word(d)); };
    w.U32(static_cast<uint32_t>(inst->id));
    w.U32(static_cast<uint32_t>(inst->object_index));
    for (float v : {inst->x, inst->y, inst->direction, inst->friction, inst->gravity, inst->gravity_direction,
                    inst->hspeed, inst->vspeed, inst->speed, inst->xprevious, inst->yprevious})
        w.F32(v);
    w.U32(static_cast<uint32_t>(inst->sprite_index));
    w.F32(inst->image_alpha);
    w.F32(inst->image_angle);
    w.U32(inst->image_blend);
    f(num("image_index"));
    u(num("image_number"));
    w.F32(inst->image_speed);
    w.F32(inst->image_xscale);
    w.F32(inst->image_yscale);
    for (int i = 0; i < 12; ++i)
        w.U32(static_cast<uint32_t>(inst->alarm[i]));
    if (inst->pathTimeline) {
        u(num("path_index"));
        f(num("path_position"));
        f(num("path_positionprevious"));
        u(num("path_endaction"));
        f(num("path_scale"));
        f(num("path_speed"));
        f(num("path_orientation"));
    } else {
        w.U32(0xFFFFFFFFu);
        for (float v : {0.0f, 0.0f})
            w.F32(v);
        w.U32(0);
        for (float v : {1.0f, 0.0f, 0.0f})
            w.F32(v);
    }
    w.F32(inst->xstart);
    w.F32(inst->ystart);
    u(num("persistent") != 0);
    w.F32(inst->depth);
    u(num("visible") != 0);
    w.S32(inst->mask_index);
    u(num("solid") != 0);
    for (const char* b : {"bbox_top", "bbox_bottom", "bbox_left", "bbox_right"})
        f(num(b));
    if (inst->sprite_index >= 0) {
        f(num("sprite_width"));
        f(num("sprite_height"));
        f(num("sprite_xoffset") * inst->image_xscale);
        f(num("sprite_yoffset") * inst->image_yscale);
    } else {
        for (int i = 0; i < 4; ++i)
            w.F32(0);
    }
    if (inst->physicsObject) {
        u(num("phy_active") != 0);
        u(num("phy_fixed_rotation") != 0);
        for (const char* p :
             {"phy_angular_velocity", "phy_linear_velocity_x", "phy_linear_velocity_y", "phy_speed_x",
              "phy_speed_y", "phy_position_x", "phy_position_y", "phy_rotation"})
            f(num(p));
        u(num("phy_bullet") != 0);
        f(num("phy_com_x"));
        f(num("phy_com_y"));
        u(num("phy_dynamic") != 0);
        u(num("phy_kinematic") != 0);
        f(num("phy_inertia"));
        f(num("phy_mass"));
        u(num("phy_sleeping") != 0);
    } else {
        for (int i = 0; i < 18; ++i)
            w.U32(0);
    }
    if (inst->pathTimeline) {
        u(num("timeline_index"));
        u(num("timeline_running") != 0);
        f(num("timeline_speed"));
        f(num("timeline_position"));
        u(num("timeline_loop") != 0);
    } else {
        w.U32(0xFFFFFFFFu);
        w.U32(0);
        w.F32(-1);
        w.F32(-1);
        w.U32(0);
    }
    f(num("layer"));
    RValue sequence{};
    sequence.kind = KIND_UNDEFINED;
    int32_t sid = BuiltinVariable_Find("sequence_instance");
    {
        ScriptErrorSuppressScope quiet;
        if (sid >= 0) GetBuiltinVariable(inst, sid, 0, &sequence);
    }
    WriteValue(w, sequence);
    FreeValue(&sequence);
    WriteInstanceVariables(w, inst);
}

// The members of a struct and of every object along its prototype chain, by name: objects without a
// member map are skipped, and so are the prototype all instances share and method prototypes. A
// member that is an accessor is sent as its getter reads it.
void WriteStructMembers(DebugReplyWriter& w, ZPObjectBase* object) {
    size_t at = w.Size();
    w.U32(0);
    uint32_t n = 0;
    int32_t chain = 0;
    // A chain that loops back on itself is walked once around (at most 1000 links).
    for (ZPObjectBase* o = object; o && chain < 1000 && !w.Overflowed(); o = o->m_prototype, ++chain) {
        if (!o->m_varMap) continue;
        if (o->m_className &&
            (strcmp(o->m_className, "[[Instance]]") == 0 || strcmp(o->m_className, "[[Method]]") == 0))
            continue;
        const VariableMap* m = o->m_varMap;
        for (int32_t i = 0; i < m->capacity && !w.Overflowed(); ++i) {
            const VariableMapBucket& b = m->buckets[i];
            if (b.hash == 0 || !b.cell || b.cell->Kind() == KIND_UNSET) continue;
            w.Text(Variable_GetName(b.key));
            if (IsAccessorProperty(b.cell)) {
                // A getter is script code: it runs on a watch's instruction budget, and what it does
                // to the struct (or to whether it lives) ends the walk.
                ScriptErrorSuppressScope quiet;
                RValue v{};
                v.kind = KIND_UNDEFINED;
                const int64_t outer = g_VMWatchStepsLeft;
                g_VMWatchStepsLeft = outer >= 0 ? std::min(outer, VM_WATCH_STEP_LIMIT) : VM_WATCH_STEP_LIMIT;
                GetVariableOfObject(o, b.key, WholeValueIndex, &v, false, false);
                g_VMWatchStepsLeft = outer;
                WriteValue(w, v);
                FreeValue(&v);
                ++n;
                if (HandedOutObject(AddressOf(object), false) != object || o->m_varMap != m) {
                    w.PatchU32(at, n);
                    return;
                }
                continue;
            } else {
                WriteValue(w, *b.cell);
            }
            ++n;
        }
    }
    w.PatchU32(at, n);
}

// Command 8: each address, when it is one sent on this connection of a struct still alive, with its
// members; any other address is answered as not valid, and never read.
void StructsByAddress(DebugRequestReader& in, DebugReplyWriter& w) {
    AnswerEach(in.U32(), w, [&] {
        uint64_t address = in.U64();
        if (!in.ok()) return false;
        ZPObjectBase* o = HandedOutObject(address, false);
        if (o && o->m_kind >= OBJECT_KIND_COUNT) o = nullptr;
        w.U64(address);
        w.U32(o ? 1 : 0);
        if (o) WriteStructMembers(w, o);
        return true;
    });
}

// Command 12: each address, when it is one sent on this connection of an array still alive, with its
// items; any other address is answered as an array without items, and never read.
void ArraysByAddress(DebugRequestReader& in, DebugReplyWriter& w) {
    AnswerEach(in.U32(), w, [&] {
        uint64_t address = in.U64();
        in.S32();
        if (!in.ok()) return false;
        auto* holder = static_cast<GCArrayThing*>(HandedOutObject(address, true));
        RValueArray* a = holder && AddressOf(holder->m_array) == address ? holder->m_array : nullptr;
        const int32_t length = a && a->pItems ? std::max(a->length, 0) : 0;
        w.U64(address);
        w.U32(static_cast<uint32_t>(length));
        w.U32(0);
        w.U32(static_cast<uint32_t>(length));
        // Every item takes at least its kind word: an array that cannot fit is refused before it is walked.
        if (!w.Fits(uint64_t{4} * static_cast<uint64_t>(length))) w.Overflow();
        for (int32_t k = 0; k < length && !w.Overflowed(); ++k)
            WriteValue(w, a->pItems[k]);
        return true;
    });
}

void InstancesById(DebugRequestReader& in, DebugReplyWriter& w) {
    AnswerEach(in.U32(), w, [&] {
        int32_t id = in.S32();
        if (!in.ok()) return false;
        w.U32(static_cast<uint32_t>(id));
        CInstance* inst = id >= 0 ? FindInstanceById(id) : nullptr; // a negative id is not looked up
        w.U32(inst ? 1 : 0);
        if (inst) WriteInstance(w, inst);
        return true;
    });
}

// A structure of a kind of the tool's numbering (0 list, 1 map, 2 stack, 3 queue, 4 priority, 5 grid)
// from its slot table, or null.
template <typename T> T* FromTable(T** table, int32_t count, int32_t index) {
    return table && index >= 0 && index < count ? table[index] : nullptr;
}

// Window length: a negative start sends everything up to 50 items, else at most 50 from the start.
int32_t WindowLength(int32_t size, int32_t* start) {
    if (*start < 0) {
        *start = 0;
        return size <= 50 ? size : 0;
    }
    int64_t k = int64_t{size} - *start;
    return static_cast<int32_t>(k <= 50 ? k : 50);
}

void WriteDsWindow(DebugReplyWriter& w, uint32_t kind, int32_t index, int32_t start) {
    int32_t count = 0;
    switch (kind) {
    case 0: {
        CDS_List* l = nullptr;
        {
            ScriptErrorSuppressScope quiet; // an index the tool sends is no error of the game
            l = DS_GetList(index);
        }
        if (!l) break;
        int32_t size = l->Size(), k = WindowLength(size, &start);
        w.U32(static_cast<uint32_t>(size));
        w.U32(static_cast<uint32_t>(k));
        for (int32_t i = 0; i < k; ++i)
            WriteValue(w, *l->GetItem(start + i));
        return;
    }
    case 1: {
        CDS_Map* m = DS_GetMap(index);
        if (!m) break;
        DsLockGuard lock;
        int32_t size = m->Size(), k = WindowLength(size, &start);
        w.U32(static_cast<uint32_t>(size));
        w.U32(static_cast<uint32_t>(k));
        int32_t position = 0, written = 0;
        m->ForEachEntry([&](DsMapEntry* e) {
            if (position++ < start || written >= k) return;
            WriteValue(w, e->key);
            WriteValue(w, e->value);
            ++written;
        });
        // Entries the map no longer holds are made up as undefined pairs, so the window keeps its length.
        for (; written < k; ++written) {
            DebugConsole->Output("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", size, start, k);
            RValue undefined{};
            undefined.kind = KIND_UNDEFINED;
            WriteValue(w, undefined);
            WriteValue(w, undefined);
        }
        return;
    }
    case 2: {
        CDS_Stack** table = DS_GetStackTable(&count); // the count is set by the call
        CDS_Stack* st = FromTable(table, count, index);
        if (!st) break;
        int32_t size = st->m_count, k = WindowLength(size, &start);
        w.U32(static_cast<uint32_t>(size));
        w.U32(static_cast<uint32_t>(k));
        for (int32_t i = 0; i < k; ++i) // from the top down
            WriteValue(w, st->m_items[size - 1 - start - i]);
        return;
    }
    case 3: {
        CDS_Queue** table = DS_GetQueueTable(&count); // the count is set by the call
        CDS_Queue* q = FromTable(table, count, index);
        if (!q) break;
        int32_t size = q->Size(), k = WindowLength(size, &start);
        w.U32(static_cast<uint32_t>(size));
        w.U32(static_cast<uint32_t>(k));
        for (int32_t i = 0; i < k; ++i)
            WriteValue(w, q->m_items[q->m_head + start + i]);
        return;
    }
    case 4: {
        CDS_Priority** table = DS_GetPriorityTable(&count); // the count is set by the call
        CDS_Priority* p = FromTable(table, count, index);
        if (!p) break;
        int32_t size = p->m_count, k = WindowLength(size, &start);
        w.U32(static_cast<uint32_t>(size));
        w.U32(static_cast<uint32_t>(k));
        for (int32_t i = 0; i < k; ++i) {
            WriteValue(w, p->m_values[start + i]);
            const RValue& pr = p->m_priorities[start + i];
            w.F64(pr.Kind() == KIND_NUMBER ? pr.val : 0.0);
        }
        return;
    }
    case 5: {
        CDS_Grid** table = DS_GetGridTable(&count); // the count is set by the call
        CDS_Grid* gr = FromTable(table, count, index);
        if (!gr) break;
        int32_t width = gr->m_width, height = gr->m_height;
        w.U32(static_cast<uint32_t>(width));
        w.U32(static_cast<uint32_t>(height));
        int32_t first = 0, columns = 0;
        if (start >= 0) {
            // Only a column the grid has: a start past its width sends none.
            first = start;
            columns = start < width && gr->HasCells() ? 1 : 0;
        } else {
            columns = gr->HasCells() && int64_t{width} * height <= 400 ? width : 0;
        }
        w.U32(static_cast<uint32_t>(columns));
        for (int32_t c = first; c < first + columns; ++c)
            for (int32_t r = 0; r < height; ++r)
                WriteValue(w, *gr->Cell(c, r));
        return;
    }
    default:
        return;
    }
    w.U32(0xFFFFFFFFu);
}

void DsWindows(DebugRequestReader& in, DebugReplyWriter& w) {
    AnswerEach(in.U32(), w, [&] {
        uint32_t kind = in.U32(), index = in.U32();
        int32_t start = in.S32();
        if (!in.ok()) return false;
        w.U32(kind);
        w.U32(index);
        w.U32(start < 0 ? 0u : static_cast<uint32_t>(start));
        if (kind <= 5) WriteDsWindow(w, kind, static_cast<int32_t>(index), start);
        return true;
    });
}

// Replaces one entry of a data structure (the tool's edit of a window it was sent). The new value is
// stored with the structure's collector proxy as the current container, so the write barrier sees
// its holder.
bool ReplaceSlot(RValue* slot, DS_GCProxy* proxy, const RValue* value) {
    DsStoreScope store(proxy);
    FreeValue(slot);
    InitUnsetValue(slot);
    AssignValue(slot, value);
    return true;
}

} // namespace

bool Debug_SetDsEntry(uint32_t kind, int32_t index, int32_t item, int32_t row, const RValue* value) {
    int32_t count = 0;
    switch (kind) {
    case 0: {
        CDS_List* l = nullptr;
        {
            ScriptErrorSuppressScope quiet;
            l = DS_GetList(index);
        }
        RValue* slot = l ? l->GetItem(item) : nullptr;
        return slot && ReplaceSlot(slot, l->m_proxy, value);
    }
    case 1: {
        CDS_Map* m = nullptr;
        {
            ScriptErrorSuppressScope quiet;
            m = DS_GetMap(index);
        }
        if (!m) return false;
        DsLockGuard lock;
        if (item < 0 || item >= m->Size()) return false;
        int32_t position = 0;
        bool done = false;
        m->ForEachEntry([&](DsMapEntry* e) {
            if (position++ == item) done = ReplaceSlot(&e->value, m->m_proxy, value);
        });
        return done;
    }
    case 2: {
        CDS_Stack** table = DS_GetStackTable(&count); // sets the count: read it after the call
        CDS_Stack* st = FromTable(table, count, index);
        if (!st || item < 0 || item >= st->m_count) return false;
        return ReplaceSlot(&st->m_items[st->m_count - 1 - item], st->m_proxy, value);
    }
    case 3: {
        CDS_Queue** table = DS_GetQueueTable(&count); // sets the count: read it after the call
        CDS_Queue* q = FromTable(table, count, index);
        if (!q || item < 0 || item >= q->Size()) return false;
        return ReplaceSlot(&q->m_items[q->m_head + item], q->m_proxy, value);
    }
    case 4: {
        CDS_Priority** table = DS_GetPriorityTable(&count); // sets the count: read it after the call
        CDS_Priority* p = FromTable(table, count, index);
        if (!p || item < 0 || item >= p->m_count) return false;
        return ReplaceSlot(&p->m_values[item], p->m_proxy, value);
    }
    case 5: {
        CDS_Grid** table = DS_GetGridTable(&count); // sets the count: read it after the call
        CDS_Grid* gr = FromTable(table, count, index);
        if (!gr || !gr->InBounds(item, row)) return false;
        return ReplaceSlot(gr->Cell(item, row), gr->m_proxy, value);
    }
    default:
        return false;
    }
}

namespace {

void SetEntry(DebugRequestReader& in, DebugReplyWriter& w) {
    const uint32_t kind = in.U32();
    const int32_t index = in.S32(), item = in.S32(), row = in.S32();
    const uint32_t type = in.U32();
    RValue value;
    InitUnsetValue(&value);
    if (type == 1) {
        std::string text;
        if (in.Blob(&text)) NewStringValue(&value, text.c_str());
    } else {
        InitReal(&value, in.F64());
    }
    w.U32(in.ok() && Debug_SetDsEntry(kind, index, item, row, &value) ? 1u : 0u);
    FreeValue(&value);
}

// Command 18: the whole of a texture's or a surface's pixels, when it is 8-bit RGBA.
void Pixels(DebugRequestReader& in, DebugReplyWriter& w) {
    AnswerEach(SignedCount(in), w, [&] {
        const int32_t id = in.S32();
        const uint32_t isTexture = in.U32();
        if (!in.ok()) return false;
        int32_t textureId = id, surfaceId = -1;
        if (!isTexture) {
            SurfaceRecord* s = GR_Surface_Get(id);
            textureId = s ? s->texture : -1;
            surfaceId = s ? id : -1;
        }
        GPUTexture* t = g_GraphicsDevice && textureId >= 0 ? GR_Texture_GetGPUTexture(textureId) : nullptr;
        if (t && t->format == SURFACE_RGBA8UNORM && t->width > 0 && t->height > 0) {
            const uint64_t bytes = static_cast<uint64_t>(t->width) * static_cast<uint64_t>(t->height) * 4u;
            // Pixels the reply cannot hold are not read back at all.
            if (!w.Fits(20 + bytes)) {
                OutputConsole->Output("Debugger: the %dx%d pixels of texture %d do not fit in the reply\n",
                                      t->width, t->height, textureId);
                w.Overflow();
                return true;
            }
            Batch_Flush();
            uint8_t* px = ReadBackTexture(t, 0, 0, t->width, t->height);
            if (px) {
                w.S32(textureId);
                w.S32(surfaceId);
                w.U32(static_cast<uint32_t>(t->width));
                w.U32(static_cast<uint32_t>(t->height));
                w.U32(static_cast<uint32_t>(bytes));
                w.Bytes(px, static_cast<size_t>(bytes));
                MemFree(px);
                return true;
            }
        }
        w.S32(-1);
        return true;
    });
}

void WriteDsCounts(DebugReplyWriter& w) {
    int32_t maxIndex = 0, table = 0, count = 0;
    DS_CountLiveLists(&maxIndex, &table);
    w.U32(static_cast<uint32_t>(table));
    DS_GetStackTable(&count);
    int32_t stacks = count;
    DS_CountLiveMaps(&maxIndex, &table);
    int32_t maps = table;
    DS_GetQueueTable(&count);
    int32_t queues = count;
    DS_GetPriorityTable(&count);
    int32_t priorities = count;
    DS_GetGridTable(&count);
    for (int32_t v : {stacks, maps, queues, priorities, count})
        w.U32(static_cast<uint32_t>(v));
}

bool ReadCommand(uint32_t command, DebugRequestReader& in, DebugReplyWriter& w) {
    switch (command) {
    case 1:
        FrameData(in, w);
        return true;
    case 7:
        InstancesById(in, w);
        return true;
    case 8:
        StructsByAddress(in, w);
        return true;
    case 10:
        Watches(in, w);
        return true;
    case 11:
        ProgramState(in, w);
        return true;
    case 12:
        ArraysByAddress(in, w);
        return true;
    case 13:
        DsWindows(in, w);
        return true;
    case 15:
        w.U32(static_cast<uint32_t>(g.picked));
        return true;
    case 16:
        BufferContents(in, w);
        return true;
    case 17:
        SetEntry(in, w);
        return true;
    case 18:
        Pixels(in, w);
        return true;
    default:
        DebugConsole->Output("Debug_ReadCommand: unknown command %d\n", static_cast<int>(command));
        return false;
    }
}

void ReplyHeader(DebugReplyWriter& w, uint32_t command) {
    w.U32(kDebugPacketMagic);
    w.U32(0);
    w.U32(command);
}

void DataReply(uint32_t command, DebugRequestReader& in, DebugReplyWriter& w) {
    ReplyHeader(w, command);
    if (command == 19) {
        AnswerEach(SignedCount(in), w, [&] {
            uint32_t sub = in.U32();
            if (!in.ok()) return false;
            w.U32(sub);
            ReadCommand(sub, in, w);
            return true;
        });
    } else {
        ReadCommand(command, in, w);
    }
    w.PatchU32(4, static_cast<uint32_t>(w.Size()));
}

// The game description: versions, code units, objects with their events, scripts, builtins and
// variable names, rooms' creation code and timelines. Empty room and timeline slots (deleted at run
// time) are written as unnamed entries without code.
void GameInfo(DebugReplyWriter& w) {
    ReplyHeader(w, 2);
    w.U32(0x5645525Fu);
    w.U32(18);
    w.U32(0);
    w.U32(0x434F4445u);
    size_t codeAt = w.Size();
    w.U32(0);
    uint32_t units = 0;
    for (CCode* c = g_FirstCode; c; c = c->m_next) {
        w.U32(static_cast<uint32_t>(c->m_codeIndex));
        w.Text(c->m_name);
        ++units;
    }
    w.PatchU32(codeAt, units); // the units actually listed, whatever the table's count says
    DebugConsole->Output("%d code buffers added (%d)\n", static_cast<int>(units), static_cast<int>(w.Size()));
    auto codeAddress = [](const CCode* c) {
        return c && c->m_code ? AddressOf(c->m_code->instructions) : uint64_t{0};
    };
    w.U32(0x4F424A5Fu);
    size_t objAt = w.Size();
    w.U32(0);
    uint32_t objects = 0;
    for (int32_t i = 0; i < Object_Count(); ++i) {
        CObjectDef* o = Object_Get(i);
        if (!o) continue;
        ++objects;
        w.U32(static_cast<uint32_t>(o->index));
        w.U32(o->flags);
        w.U32(static_cast<uint32_t>(o->sprite));
        w.U32(static_cast<uint32_t>(o->mask));
        w.U32(static_cast<uint32_t>(o->depth));
        w.U32(static_cast<uint32_t>(o->parentIndex));
        w.Text(o->name);
        for (int32_t type = 0; type < 15; ++type) {
            size_t at = w.Size();
            w.U32(0);
            uint32_t n = 0;
            for (int32_t s = 0; s < o->events.capacity; ++s) {
                const EventMapSlot& slot = o->events.slots[s];
                if (slot.hash == 0 || !slot.value || !slot.value->code) continue;
                if (static_cast<int32_t>(slot.key >> 32) != type) continue;
                const CCode* c = slot.value->code;
                w.U32(static_cast<uint32_t>(slot.key & 0xFFFFFFFFu));
                w.U32(static_cast<uint32_t>(c->m_codeIndex));
                w.U64(codeAddress(c));
                w.Text(c->m_name);
                ++n;
            }
            w.PatchU32(at, n);
        }
    }
    w.PatchU32(objAt, objects);
    w.U32(0x53435254u);
    size_t scrAt = w.Size();
    w.U32(0);
    uint32_t scripts = 0;
    for (int32_t i = 0; i < Script_Count(); ++i) {
        CScript* s = Script_Get(i);
        if (!s) continue;
        ++scripts;
        if (s->m_codeIndex != -1 && s->m_code && s->m_code->m_code) {
            w.U32(static_cast<uint32_t>(s->m_codeIndex) & 0x7FFFFFFFu);
            uint64_t base = codeAddress(s->m_code);
            w.U64(base);
            // A compiled routine has no bytecode (address 0), and so no entry in it either.
            w.U64(base ? base + static_cast<uint64_t>(std::max(s->m_code->m_scriptKind, 0)) : 0);
        } else {
            w.U32(0xFFFFFFFFu);
        }
        w.Text(s->m_name);
    }
    w.PatchU32(scrAt, scripts);
    w.U32(0x46554E43u);
    w.U32(static_cast<uint32_t>(g_BuiltinFunctionCount));
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
        w.Text(g_BuiltinFunctions[i].name);
    size_t varAt = w.Size();
    w.S32(0);
    int32_t names = Variable_NameCount(), written = 0;
    for (int32_t i = 0; i < names; ++i) {
        const char* name = Variable_GetName(100000 + i);
        if (!name || strcmp(name, "<unknown variable>") == 0) continue;
        w.S32(100000 + i);
        w.Text(name);
        ++written;
    }
    w.PatchU32(varAt, static_cast<uint32_t>(written));
    g.firstUnknownVariable = 100000 + names;
    g.descriptionSent = true;
    w.U32(0x43434F44u);
    w.U32(static_cast<uint32_t>(Room_Count()));
    uint32_t instanceCodes = 0;
    for (int32_t i = 0; i < Room_Count(); ++i) {
        CRoom* r = Room_Get(i);
        w.Text(r ? Room_GetName(i) : nullptr);
        if (r && r->creationCode && r->creationCode->m_code) {
            w.U32(static_cast<uint32_t>(r->creationCode->m_codeIndex));
            w.U64(codeAddress(r->creationCode));
        } else {
            w.U32(0xFFFFFFFFu);
        }
        size_t at = w.Size();
        w.U32(0);
        uint32_t n = 0;
        if (r)
            for (const RoomInstanceRecord& rec : r->instanceRecords) {
                if (rec.id < 0 || rec.creationCode < 0) continue;
                CCode* c = GetCodeByIndex(rec.creationCode);
                if (!c || c->m_codeIndex == -1) continue;
                w.U32(static_cast<uint32_t>(c->m_codeIndex));
                w.U64(codeAddress(c));
                // The side file's instance table names them in this order, over all rooms.
                w.Text(DebugInfo_InstanceName(instanceCodes++));
                w.U32(static_cast<uint32_t>(rec.id));
                ++n;
            }
        w.PatchU32(at, n);
    }
    w.U32(0x544D4C4Eu);
    w.U32(static_cast<uint32_t>(TimeLine_Count()));
    for (int32_t i = 0; i < TimeLine_Count(); ++i) {
        CTimeLine* t = TimeLine_Get(i);
        w.Text(t ? TimeLine_GetName(i) : nullptr);
        int32_t moments = t ? t->GetMomentCount() : 0;
        w.U32(static_cast<uint32_t>(moments));
        for (int32_t m = 0; m < moments; ++m) {
            TimelineHandler h = t->GetMomentHandler(m);
            const CCode* c = nullptr;
            if (TimelineHandler_IsScript(h)) {
                CScript* s = Script_Get(TimelineHandler_Script(h));
                c = s ? s->m_code : nullptr;
            } else if (CEvent* e = TimelineHandler_Event(h)) {
                c = e->code;
            }
            w.U32(static_cast<uint32_t>(t->GetMomentTime(m)));
            w.U32(c ? static_cast<uint32_t>(c->m_codeIndex) : 0xFFFFFFFFu);
            w.U64(codeAddress(c));
        }
    }
    w.PatchU32(4, static_cast<uint32_t>(w.Size()));
}

} // namespace

void ProcessDebugPacket(const uint8_t* packet, uint32_t length, std::vector<uint8_t>* reply) {
    reply->clear();
    DebugRequestReader in(packet, length);
    uint32_t magic = in.U32(), second = in.U32(), total = in.U32(), command = in.U32();
    (void)second;
    if (!in.ok() || magic != kDebugPacketMagic) return;
    // The request is what the packet says it is, never more than what arrived.
    if (total < 16 || total > length) total = length;
    in = DebugRequestReader(packet, total, 16);
    if (!g.inService) { // served outside the frame's service
        g.evaluationSteps = kEvaluationStepsPerService;
        g.evaluationsSpentNoted = false;
    }
    DebugReplyWriter w;
    switch (command) {
    case 2:
        GameInfo(w);
        break;
    case 3:
        Debug_SetPaused(true);
        break;
    case 4:
        Resume();
        break;
    case 6: {
        uint32_t mode = in.U32();
        if (in.ok()) StepFrom(mode);
        break;
    }
    case 9:
        SetBreakpoints(in);
        break;
    case 14:
        g.heldOff = true;
        g_DebuggerState.breakpointsLifted = true;
        VM_LiftBreakpoints();
        GameRestart();
        if (g.paused) Resume();
        break;
    case 15:
        ReplyHeader(w, 15);
        w.U32(static_cast<uint32_t>(g.picked));
        w.PatchU32(4, static_cast<uint32_t>(w.Size()));
        break;
    case 20:
        g.quitRequested = true;
        OutputConsole->Output("Got Debugger quit command\n");
        break;
    case 21: {
        // The debug side file as it was loaded; u32 0 without one (or one the reply cannot hold).
        uint64_t size = 0;
        const uint8_t* file = DebugInfo_Image(&size);
        w.U32(kDebugPacketMagic);
        w.U32(0);
        if (file && size > 0 && w.Fits(size))
            w.Bytes(file, static_cast<size_t>(size));
        else
            w.U32(0);
        w.PatchU32(4, static_cast<uint32_t>(w.Size()));
        DebugConsole->Output("Debug_SendZPDebug: packet size %d\n", static_cast<int>(w.Size()));
        break;
    }
    case 22:
        // The peer asks for a challenge while it is served already: it needs none.
        ReplyHeader(w, 22);
        w.U32(0);
        w.PatchU32(4, static_cast<uint32_t>(w.Size()));
        break;
    case 1:
    case 7:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
    case 16:
    case 17:
    case 18:
    case 19:
        DataReply(command, in, w);
        break;
    default:
        OutputConsole->Output("ProcessDebugPacket called with unknown command %d\n",
                              static_cast<int>(command));
        break;
    }
    if (w.Overflowed()) {
        // Nothing of what did not fit is sent: the cap's error in its place.
        OutputConsole->Output("Debugger: the reply to command %u passed %zu bytes: refused\n", command,
                              w.Limit());
        char text[96];
        snprintf(text, sizeof text, "reply too large: more than %zu bytes", w.Limit());
        DebugReplyWriter e;
        ReplyHeader(e, command);
        e.U32(0xFFFFFFFFu);
        e.Text(text);
        e.PatchU32(4, static_cast<uint32_t>(e.Size()));
        reply->swap(e.bytes());
        return;
    }
    reply->swap(w.bytes());
}

// ---------------------------------------------------------------------------------------------
// State changes

void Debug_SetConnected(bool connected) {
    g.connected = connected;
    Debug_Connected = connected;
    if (connected) {
        OutputConsole->Output("Debugger connected\n");
        return;
    }
    OutputConsole->Output("Debugger disconnected\n");
    g_FrameTiming.pacingEnabled = true;
    CProfiler::SetEnabled(false);
}

void Debug_SetPaused(bool paused) {
    CProfiler::SetSuspended(paused);
    g.paused = paused;
    g_DebuggerState.stepLine = -1;
    g_DebuggerState.stepCode = nullptr;
}

bool Debug_IsPaused() {
    return g.paused;
}

bool Debug_QuitRequested() {
    return g.quitRequested;
}

void Debug_ClearBreakpoints() {
    VM_ClearBreakpoints();
    g.conditions.clear();
}

void Debug_RearmAfterRestart() {
    if (!g.server || !g.heldOff) return;
    g.heldOff = false;
    g_DebuggerState.breakpointsLifted = false;
    VM_InstallBreakpoints();
}

void Debug_AddConsoleText(const char* text) {
    if (!text) return;
    std::lock_guard<std::mutex> lock(g.consoleLock);
    g.consoleMade = true;
    size_t n = strlen(text);
    // Each text is kept with a NUL after it; the whole stays within 32766 bytes.
    if (g.consoleText.size() + n + 1 > kConsoleTextSize - 2) return;
    g.consoleText.append(text, n);
}

void Debug_AddMarker(int32_t category, const char* format, ...) {
    if (g_GameHeader.firstByte != 0) return; // the data file disables the debugger
    if (static_cast<int32_t>(g.markers.size()) >= kMaxMarkers) {
        g.markerOverflow = true;
        return;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g.markers.push_back(Marker{static_cast<uint32_t>(category), text});
}

int32_t Debug_MarkerCount() {
    return static_cast<int32_t>(g.markers.size());
}

bool Debug_MarkersOverflowed() {
    return g.markerOverflow;
}

// ---------------------------------------------------------------------------------------------
// Server

namespace {

// The peer becomes the tool the link serves.
void Serve(zpSocket* client) {
    g.client = client;
    g.handedOut.clear();
    DebuggerDestroyIPSocket();
    Debug_SetConnected(true);
}

void OnConnected(zpSocket* client) {
    if (g.client) { // one tool at a time: a second is refused
        client->m_dropPeer = true;
        return;
    }
    if (g.token.empty()) {
        Serve(client);
        return;
    }
    OutputConsole->Output("Debugger: a peer connected from %s; it is served once it proves the token\n",
                          client->m_address);
    g.pending.push_back(PendingPeer{client, GetTimeMicros(), false, {}});
}

std::vector<PendingPeer>::iterator FindPending(zpSocket* client) {
    return std::find_if(g.pending.begin(), g.pending.end(),
                        [client](const PendingPeer& p) { return p.socket == client; });
}

void ReplyToken(zpSocket* client, const uint8_t* data, uint32_t n) {
    DebugReplyWriter w;
    w.U32(kDebugPacketMagic);
    w.U32(0);
    w.U32(22);
    w.Bytes(data, n);
    w.PatchU32(4, static_cast<uint32_t>(w.Size()));
    if (client->Write(w.bytes().data(), w.Size()) != static_cast<long>(w.Size())) client->m_dropPeer = true;
}

// A packet of a peer that has not proved the token: only command 22 is taken.
void OnPendingPacket(std::vector<PendingPeer>::iterator peer, const uint8_t* data, uint32_t n) {
    zpSocket* client = peer->socket;
    DebugRequestReader in(data, n);
    const uint32_t magic = in.U32();
    in.U32();
    uint32_t total = in.U32();
    const uint32_t command = in.U32();
    if (total < 16 || total > n) total = n;
    auto refuse = [&](const char* why) {
        OutputConsole->Output("Debugger: the peer at %s %s: disconnected\n", client->m_address, why);
        client->m_dropPeer = true;
        g.pending.erase(peer);
    };
    if (!in.ok() || magic != kDebugPacketMagic || command != 22)
        return refuse("sent a request before the token");
    if (total == 16) {
        uint8_t answer[36];
        const uint32_t size = 32;
        memcpy(answer, &size, 4);
        if (RAND_bytes(peer->challenge, 32) != 1) return refuse("could not be given a challenge");
        peer->challenged = true;
        memcpy(answer + 4, peer->challenge, 32);
        ReplyToken(client, answer, sizeof answer);
        return;
    }
    uint8_t expected[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!peer->challenged || total != 16 + 32 ||
        !HMAC(EVP_sha256(), g.token.data(), static_cast<int>(g.token.size()), peer->challenge, 32, expected,
              &length) ||
        length != 32 || CRYPTO_memcmp(expected, data + 16, 32) != 0)
        return refuse("did not prove the token");
    g.pending.erase(peer);
    const uint32_t accepted = 1;
    ReplyToken(client, reinterpret_cast<const uint8_t*>(&accepted), 4);
    if (g.client) { // another proved it first
        client->m_dropPeer = true;
        return;
    }
    OutputConsole->Output("Debugger: the peer at %s proved the token\n", client->m_address);
    Serve(client);
}

// Peers that have not proved the token within the time are disconnected: the server drops a
// connection its peer has shut down.
void ExpirePending() {
    const int64_t now = GetTimeMicros();
    for (auto it = g.pending.begin(); it != g.pending.end();) {
        if (now - it->since <= kProveWithinMicros) {
            ++it;
            continue;
        }
        OutputConsole->Output("Debugger: the peer at %s did not prove the token in time: disconnected\n",
                              it->socket->m_address);
        if (it->socket->m_handle >= 0) shutdown(it->socket->m_handle, SHUT_RDWR);
        it = g.pending.erase(it);
    }
}

void Ping() {
    if (!g.pinging || GetTimeMicros() - g.lastPing <= 500000) return;
    MutexGuard guard(SocketMutex());
    g.lastPing = GetTimeMicros();
    OutputConsole->Output("PingIP %s Port:%d\n", g.pingAddress.c_str(), g.pingPort);
    const SocketTableEntry* e = g.pingSocket <= 1023 ? Network_Entry(g.pingSocket) : nullptr;
    if (!e || !e->inUse || !e->socket) return;
    const int sent = e->socket->SendTo(g.pingAddress.c_str(), g.pingPort, "KWS:Ping", 8, true);
    DebugConsole->Output("---sent= %d\n", sent);
}

void OnPacket(zpSocket* client, const uint8_t* data, int32_t n) {
    if (n < 0) return;
    auto pending = FindPending(client);
    if (pending != g.pending.end()) {
        OnPendingPacket(pending, data, static_cast<uint32_t>(n));
        return;
    }
    if (client != g.client || n < 16) return;
    std::vector<uint8_t> reply;
    ProcessDebugPacket(data, static_cast<uint32_t>(n), &reply);
    if (!reply.empty() && client->Write(reply.data(), reply.size()) != static_cast<long>(reply.size()))
        client->m_dropPeer = true;
}

void OnDisconnected(zpSocket* client) {
    auto pending = FindPending(client);
    if (pending != g.pending.end()) g.pending.erase(pending);
    if (client != g.client) return;
    g.client = nullptr;
    g.handedOut.clear();
    Debug_ClearBreakpoints();
    Debug_SetPaused(false);
    Debug_SetConnected(false);
}

void Service() {
    if (!g.server || g.inService) return;
    g.inService = true;
    g.evaluationSteps = kEvaluationStepsPerService;
    g.evaluationsSpentNoted = false;
    g.server->Process();
    g.inService = false;
}

class RemoteHooks : public DebuggerHooks {
  public:
    void FrameUpdate() override {
        if (!g.server) return;
        VM_LiftBreakpoints();
        Service();
        if (!g.heldOff) VM_InstallBreakpoints();
        ExpirePending();
        if (Debug_WaitForConnect && !g.paused) Debug_WaitForConnect = false;
        Ping();
        if (!g.paused && static_cast<int32_t>(g.fps.size()) < kFpsHistory)
            g.fps.push_back(g_FrameTiming.realFrameRate);
        if (!g.connected && g.quitRequested) {
            OutputConsole->Output("Killing debug server\n");
            g.quitRequested = false;
            Debug_StopServer();
        }
    }
    void PausedLoop() override {
        if (!g.server || g.inService) return;
        g.paused = true;
        g_DebuggerState.stepMode = -1;
        while (g.paused && g.server && g_Running) {
            g_DebuggerState.lastFrameUpdateMicros = GetTimeMicros();
            if (g_RunnerWindowHooks.pumpMessages) g_RunnerWindowHooks.pumpMessages();
            Service();
            ExpirePending();
            if (g_DebuggerState.stepMode >= 0) return;
            SleepMicros(2000, false);
        }
    }
    double EvaluateExpression(const uint8_t* bytes, int32_t length) override {
        if (!bytes || length <= 0) return 1.0;
        DebugRequestReader in(bytes, static_cast<uint32_t>(length));
        DebugExpression e;
        if (!Debug_ReadExpression(in, false, &e)) {
            g_ErrorRaised = 1;
            return 0.0;
        }
        RValue result{};
        result.kind = KIND_UNSET;
        if (!Evaluate(e, &result, false)) {
            g_ErrorRaised = 1;
            FreeValue(&result);
            return 0.0;
        }
        double v = result.Kind() == KIND_NUMBER || result.Kind() == KIND_BOOL ? result.val
                   : result.Kind() == KIND_INT32                              ? result.v32
                   : result.Kind() == KIND_INT64 ? static_cast<double>(result.v64)
                                                 : 0.0;
        FreeValue(&result);
        return v;
    }
} g_RemoteHooks;

void ConsoleSink(const char* text) {
    if (g.consoleForwarding) Debug_AddConsoleText(text);
}

void ShowErrorInDebugger(const char* text) {
    g.pendingError = text ? text : "";
    g.hasPendingError = true;
    g_DebuggerState.stepMode = -1;
    Debug_PausedLoop();
    g.hasPendingError = false;
    g.pendingError.clear();
}

} // namespace

void Debug_StartBackgroundThread() {
    if (!g.server) return;
    CProfiler::SetSuspended(true);
    if (g.background) return;
    g.backgroundStop = false;
    g.background = std::make_unique<std::thread>([] {
        pthread_setname_np(pthread_self(), "Debugger Thread");
        for (;;) {
            Service();
            {
                std::lock_guard<std::mutex> lock(g.termMutex);
                if (g.backgroundStop) return;
            }
            SleepMicros(16000, false);
        }
    });
}

void Debug_StopBackgroundThread() {
    if (!g.server && !g.background) return;
    CProfiler::SetSuspended(false);
    if (!g.background) return;
    {
        std::lock_guard<std::mutex> lock(g.termMutex);
        g.backgroundStop = true;
    }
    g.background->join();
    g.background.reset();
}

bool Debug_IsLoopbackAddress(const char* address) {
    if (!address || !*address) return true;
    in_addr v4{};
    if (inet_pton(AF_INET, address, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address, &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool Debug_MayListen(const char* address, const char* token, std::string* why) {
    const size_t length = token ? strlen(token) : 0;
    if (length > 0 && length < kDebugTokenMinLength) {
        if (why)
            *why = "the token must have at least " + std::to_string(kDebugTokenMinLength) + " characters";
        return false;
    }
    if (length == 0 && !Debug_IsLoopbackAddress(address)) {
        if (why)
            *why =
                std::string("an address beyond the loopback (") + address +
                ") lets anyone who reaches it run script code in the game: give a token with -debuggertoken "
                "or KILNWORKS_DEBUGGER_TOKEN";
        return false;
    }
    return true;
}

bool Debug_StartServer(int port, const char* address, const char* token) {
    Debug_StopServer();
    const std::string where = address && *address ? address : "127.0.0.1";
    std::string why;
    if (!Debug_MayListen(where.c_str(), token, &why)) {
        OutputConsole->Output("Debugger: not listening on %s: %s\n", where.c_str(), why.c_str());
        return false;
    }
    auto server = std::make_unique<zpServer>(false);
    server->m_bindAddress = where;
    // With a token, a few peers may wait to prove it, so that one that never does cannot keep the tool out.
    if (server->Open(0, port, token && *token ? 4 : 1, true) != 0) {
        OutputConsole->Output("Debugger: cannot listen on %s port %d\n", server->m_bindAddress.c_str(), port);
        return false;
    }
    g.server = std::move(server);
    g.token = token ? token : "";
    g.consoleForwarding = true;
    g_DebuggerState.keepAlive = true;
    OutputConsole->Output("Debugger listening on %s port %d%s\n", g.server->m_bindAddress.c_str(),
                          g.server->BoundPort(), g.token.empty() ? "" : " (a tool must prove the token)");
    if (!Debug_IsLoopbackAddress(where.c_str()))
        OutputConsole->Output("WARNING: the debugger listens beyond the loopback, on %s: anyone who reaches "
                              "that port and holds the token can run script code in the game\n",
                              where.c_str());
    return true;
}

void DebuggerDestroyIPSocket() {
    if (g.pingSocket >= 0) {
        OutputConsole->Output("DebuggerDestroyIPSocket %d\n", g.pingSocket);
        MutexGuard guard(SocketMutex());
        Network_FreeSlot(g.pingSocket);
        g.pingSocket = -1;
    }
    g.pinging = false;
}

bool Debug_StartPinging(const char* target) {
    DebuggerDestroyIPSocket();
    const char* colon = target ? strrchr(target, ':') : nullptr;
    char* end = nullptr;
    const long port = colon ? strtol(colon + 1, &end, 10) : -1;
    if (!colon || colon == target || !end || *end != '\0' || port <= 0 || port > 65535) {
        OutputConsole->Output("Debugger: the ping target \"%s\" is not host:port\n", target ? target : "");
        return false;
    }
    g.pingSocket = Network_CreateDatagramSocket();
    if (g.pingSocket < 0) return false;
    g.pingAddress.assign(target, static_cast<size_t>(colon - target));
    g.pingPort = static_cast<int>(port);
    g.lastPing = 0;
    g.pinging = true;
    return true;
}

void Debug_StopServer() {
    DebuggerDestroyIPSocket();
    if (!g.server) return;
    std::unique_ptr<zpServer> server = std::move(g.server);
    server->Close(); // reports the connected tool gone
    g.client = nullptr;
    g.pending.clear();
    g.handedOut.clear();
    g.token.clear();
    g.consoleForwarding = false;
    g_DebuggerState.keepAlive = false;
    if (g.connected) Debug_SetConnected(false);
}

bool Debug_HasServer() {
    return g.server != nullptr;
}

int Debug_ServerPort() {
    return g.server ? g.server->BoundPort() : -1;
}

void DebugRemote_Install() {
    g_DebugLinkEvents.connected = OnConnected;
    g_DebugLinkEvents.packet = OnPacket;
    g_DebugLinkEvents.unproven = [](zpSocket* client) { return FindPending(client) != g.pending.end(); };
    g_DebugLinkEvents.disconnected = OnDisconnected;
    Debug_SetHooks(&g_RemoteHooks);
    g_FrameHooks.debuggerPaused = [] { return g.paused; };
    g_FrameHooks.debuggerStep = Debug_FrameUpdate;
    g_ScriptErrorHooks.debuggerConnected = Debug_IsConnected;
    g_ScriptErrorHooks.debuggerShowError = ShowErrorInDebugger;
    g_ConsoleDebuggerSink = ConsoleSink;
    // The token from the environment is not shown to other users as the command line is.
    const char* token =
        g_RunnerOptions.debuggerToken ? g_RunnerOptions.debuggerToken : getenv("KILNWORKS_DEBUGGER_TOKEN");
    if (g_RunnerOptions.debuggerPort >= 0 &&
        Debug_StartServer(g_RunnerOptions.debuggerPort, g_RunnerOptions.debuggerAddress, token) &&
        g_RunnerOptions.debuggerPing)
        Debug_StartPinging(g_RunnerOptions.debuggerPing);
}

void Debug_WaitForTool() {
    if (!g.server || !g_RunnerOptions.debuggerWait) return;
    Debug_WaitForConnect = true;
    OutputConsole->Output("Waiting for debugger to connect...\n");
    // The tool reads the game's description and sets its breakpoints before the first event runs;
    // a quit (SIGTERM, SIGINT, the window closed) ends the wait, whether a tool came or not.
    while (g.server && !g.quitRequested && !Network_QuitRequested() &&
           !(g.connected && g.breakpointsReceived)) {
        if (g_RunnerWindowHooks.pumpMessages) g_RunnerWindowHooks.pumpMessages();
        Debug_FrameUpdate();
        SleepMicros(10000, false);
    }
    Debug_WaitForConnect = false;
}

void DebugRemote_Shutdown() {
    Debug_StopServer();
}
