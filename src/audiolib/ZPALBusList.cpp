/*
 * Keeps one main bus, the created buses that are summed into it, and a registry of effects that
 * can be placed in their slots. Init must come first, since the lock and the main bus exist only
 * from then until Shutdown. For each block, PrepareBuffers sizes and zeroes the bus buffers,
 * sources are mixed into them, and MixBuses then adds everything up. Changes to the created buses,
 * the emitter lists and the registry are made under one lock, and where the context's lock is
 * needed as well it is taken second.
 */
#include "audiolib/ZPALBusList.h"
#include "audiolib/ZPAL_Context.h"
#include "audiolib/ZPAL_Device.h"
#include "Files/Sound/AudioEmitter.h"
#include <algorithm>
#include <cfloat>

namespace {

// Ids only count up, so the id of a destroyed bus or effect is not handed out again to the next
// one. The main bus draws from the same counter as the created buses.
std::atomic<int32_t> g_NextBusId{0};
std::atomic<int32_t> g_NextEffectId{0};
std::atomic<ZPALBusList*> g_BusList{nullptr};

void AddInto(float* to, const float* from, size_t count) {
    for (size_t i = 0; i < count; ++i)
        to[i] += from[i];
}

} // namespace

DeviceInfo ZPAL_GetDeviceInfo() {
    DeviceInfo info;
    // Without a current context or device, the result keeps the defaults of DeviceInfo.
    ZPALContext* c = zpalcGetCurrentContext();
    if (ALCdevice_struct* d = c ? c->device : nullptr) {
        info.sampleRate = static_cast<int32_t>(d->frequency);
        info.channels = d->channelCount;
    }
    return info;
}

AudioEffect::AudioEffect() : m_id(g_NextEffectId.fetch_add(1)) {}

void AudioEffect::SetBypass(double value) {
    if (value > 1.0) value = 1.0;
    // Written as a negated test so that NaN, which fails every comparison, becomes 0 and turns
    // bypass off. Any value above 0 turns it on: 0.25 gives true, -3 gives false.
    if (!(value > 0.0)) value = 0.0;
    m_bypass.store(value != 0.0, std::memory_order_relaxed);
}

ZPALBus::ZPALBus() : m_id(g_NextBusId.fetch_add(1)) {}

std::shared_ptr<AudioEffect> ZPALBus::GetEffect(int32_t slot) const {
    if (slot < 0 || slot >= kSlots) return {};
    return m_slots[slot];
}

void ZPALBus::SetEffect(int32_t slot, std::shared_ptr<AudioEffect> effect) {
    if (slot < 0 || slot >= kSlots) return;
    ZPALBusList* list = ZPAL_GetBusList();
    // The lock is taken only when a bus list is registered, so a bus can also be filled without
    // one.
    if (list) ZPAL_MutexLock(list->GetLock());
    m_slots[slot].swap(effect); // the previous occupant is released here, under the lock
    effect.reset();
    if (list) ZPAL_MutexUnlock(list->GetLock());
}

void ZPALBus::ProcessChain(int32_t channels, int32_t frames) {
    float* samples = m_buffer.Data();
    for (auto& slot : m_slots)
        if (slot) slot->Process(samples, channels, frames);
    m_gainStage.Process(samples, channels, frames);
}

ZPALBusList::~ZPALBusList() {
    Shutdown();
}

void ZPALBusList::Init() {
    // The main bus doubles as the "initialised" mark: a second Init changes nothing, and Shutdown
    // returns early without it.
    if (m_main) return;
    ZPAL_MutexCreate(&m_lock);
    m_main = std::make_unique<ZPALBus>();
    // Published last, so whoever gets the list from ZPAL_GetBusList finds its lock and main bus
    // already made.
    g_BusList.store(this);
}

// A null bus clears the route of every source in the current context. Both callers hold the list
// lock here, so code that needs both locks must take the list's first.
void ZPALBusList::ClearSourceRoutes(ZPALBus* bus) {
    ZPALContext* c = zpalcGetCurrentContext();
    if (!c) return;
    ZPALLockGuard lock(&c->lock);
    for (ZPALSource* s = c->sourceHead; s; s = s->next)
        if (!bus || s->bus == bus) s->bus = nullptr;
}

void ZPALBusList::Shutdown() {
    if (!m_main) return;
    {
        ZPALLockGuard lock(&m_lock);
        // Routes go before the buses do, or sources would be left pointing at freed memory.
        ClearSourceRoutes(nullptr);
        m_buses.clear();
        m_main.reset();
        m_effects.clear();
    }
    ZPAL_MutexDestroy(&m_lock);
    ZPALBusList* self = this;
    // Clears the global only if it still names this list, so another list registered since then
    // stays in place.
    g_BusList.compare_exchange_strong(self, nullptr);
}

int32_t ZPALBusList::CreateBus() {
    ZPALLockGuard lock(&m_lock);
    // Buses are held by pointer, so a ZPALBus* stays valid when the vector grows.
    m_buses.push_back(std::make_unique<ZPALBus>());
    return m_buses.back()->GetId();
}

// Null and the main bus are ignored. The bus must still be alive, because its emitters are read
// before it is looked up in m_buses.
void ZPALBusList::DestroyBus(ZPALBus* bus) {
    if (!bus || bus == m_main.get()) return;
    ZPALLockGuard lock(&m_lock);
    // A copy: moving an emitter takes it out of the list being walked.
    const std::vector<AudioEmitter*> routed = bus->GetEmitters();
    for (AudioEmitter* e : routed)
        MoveEmitterLocked(e, m_main.get());
    ClearSourceRoutes(bus); // any source left on it: the mixer gives unrouted sources the main bus
    for (auto it = m_buses.begin(); it != m_buses.end(); ++it) {
        if (it->get() == bus) {
            m_buses.erase(it);
            return;
        }
    }
}

ZPALBus* ZPALBusList::FindBus(int32_t id) {
    if (m_main && m_main->GetId() == id) return m_main.get();
    for (auto& bus : m_buses)
        if (bus->GetId() == id) return bus.get();
    return nullptr;
}

void ZPALBusList::PrepareBuffers(int32_t maxSourceChannels, int32_t channels, int32_t frames) {
    m_scratch.Resize(maxSourceChannels, frames);
    m_main->GetBuffer().Resize(channels, frames);
    for (auto& bus : m_buses)
        bus->GetBuffer().Resize(channels, frames);
}

void ZPALBusList::MixBuses(float* out, int32_t channels, int32_t frames) {
    // Samples over all channels: 2 channels of 512 frames make 1024 floats. Each bus buffer must
    // have been prepared with this same shape.
    const size_t count = static_cast<size_t>(channels) * static_cast<size_t>(frames);
    float* main = m_main->GetBuffer().Data();
    for (auto& bus : m_buses) {
        // A bus with nobody routed to it passes its (silent) buffer on without running its
        // effects, so their tails resume unchanged when it is used again.
        if (!bus->GetBypass() && !bus->GetEmitters().empty()) bus->ProcessChain(channels, frames);
        AddInto(main, bus->GetBuffer().Data(), count);
    }
    // Runs after the created buses are added, so the main effects and gain act on the whole sum.
    // Bypass skips the gain as well as the slots, because both are in ProcessChain.
    if (!m_main->GetBypass()) m_main->ProcessChain(channels, frames);
    AddInto(out, main, count);
}

void ZPALBusList::MoveEmitterToBus(AudioEmitter* emitter, ZPALBus* bus) {
    if (!emitter || !bus || emitter->bus == bus) return;
    ZPALLockGuard lock(&m_lock);
    MoveEmitterLocked(emitter, bus);
}

// The caller holds the lock and has made sure that the emitter is not on this bus yet; otherwise
// it would be listed twice.
void ZPALBusList::MoveEmitterLocked(AudioEmitter* emitter, ZPALBus* bus) {
    if (ZPALBus* old = emitter->bus) {
        auto& routed = old->GetEmitters();
        routed.erase(std::remove(routed.begin(), routed.end(), emitter), routed.end());
    }
    // An emitter is listed by its own bus alone, and this is another one: no walk of the list to
    // find it there, which made thousands of new emitters cost time growing with their square.
    bus->GetEmitters().push_back(emitter);
    emitter->SetBus(bus);
}

void ZPALBusList::MoveEmitterToMainBus(AudioEmitter* emitter) {
    MoveEmitterToBus(emitter, m_main.get());
}

int32_t ZPALBusList::CreateEffect(int32_t kind, const double* values, int32_t count) {
    // Built before the lock is taken, so its construction does not hold up other users of the
    // list.
    std::shared_ptr<AudioEffect> effect = AudioEffect_Create(kind, values, count, ZPAL_GetDeviceInfo());
    if (!effect) return -1;
    const int32_t id = effect->GetId();
    ZPALLockGuard lock(&m_lock);
    m_effects[id] = std::move(effect);
    return id;
}

// The shared pointer keeps the effect alive for the caller even if DestroyEffect drops the id
// meanwhile.
std::shared_ptr<AudioEffect> ZPALBusList::FindEffect(int32_t id) {
    ZPALLockGuard lock(&m_lock);
    auto it = m_effects.find(id);
    return it == m_effects.end() ? nullptr : it->second;
}

void ZPALBusList::DestroyEffect(int32_t id) {
    ZPALLockGuard lock(&m_lock);
    m_effects.erase(id);
}

void ZPALBusList::ResetEffects(const DeviceInfo& device) {
    ZPALLockGuard lock(&m_lock);
    for (auto& [id, effect] : m_effects)
        effect->ResetForDevice(device);
}

ZPALBusList* ZPAL_GetBusList() {
    return g_BusList.load();
}
