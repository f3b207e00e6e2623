// The body record of an instance: its fixtures by id and the moves the per-instance physics
// variables make between updates.
#include "Files/Object/Object_Instance.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include <sanitizer/asan_interface.h>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace {
bool Finite(float a, float b = 0) {
    return std::isfinite(a) && std::isfinite(b);
}

// Records are handed out from blocks of 256, free ones kept on a list threaded through them. Blocks
// stay for the process (a game makes and drops bodies room after room, and a record may be freed
// while the process ends); free records are poisoned for the address checker, so a use after free is
// still caught.
union RecordSlot {
    RecordSlot* nextFree;
    alignas(CPhysicsObject) unsigned char bytes[sizeof(CPhysicsObject)];
};
constexpr size_t kRecordsPerBlock = 256;
std::mutex g_RecordLock;
RecordSlot* g_FreeRecords = nullptr;
std::vector<RecordSlot*>* g_RecordBlocks = new std::vector<RecordSlot*>();
} // namespace

void* CPhysicsObject::operator new(size_t size) {
    if (size != sizeof(CPhysicsObject)) return ::operator new(size); // not a record: not pooled
    std::lock_guard<std::mutex> lock(g_RecordLock);
    if (!g_FreeRecords) {
        RecordSlot* block = new RecordSlot[kRecordsPerBlock];
        g_RecordBlocks->push_back(block);
        // Threaded so the first record handed out is the block's first: records made one after
        // another lie in address order.
        for (size_t i = kRecordsPerBlock; i-- > 0;) {
            block[i].nextFree = g_FreeRecords;
            g_FreeRecords = &block[i];
            ASAN_POISON_MEMORY_REGION(&block[i], sizeof(RecordSlot));
        }
    }
    RecordSlot* slot = g_FreeRecords;
    ASAN_UNPOISON_MEMORY_REGION(slot, sizeof(RecordSlot));
    g_FreeRecords = slot->nextFree;
    return slot;
}

void CPhysicsObject::operator delete(void* p, size_t size) {
    if (!p) return;
    if (size != sizeof(CPhysicsObject)) {
        ::operator delete(p);
        return;
    }
    std::lock_guard<std::mutex> lock(g_RecordLock);
    auto* slot = static_cast<RecordSlot*>(p);
    slot->nextFree = g_FreeRecords;
    g_FreeRecords = slot;
    ASAN_POISON_MEMORY_REGION(slot, sizeof(RecordSlot));
}

int32_t CPhysicsObject::AddFixture(b2Fixture* fixture) {
    const int32_t id = nextFixtureId++;
    fixtures.emplace_back(id, fixture);
    return id;
}

namespace {
template <typename List> auto FixtureAt(List& fixtures, int32_t id) {
    auto it = std::lower_bound(fixtures.begin(), fixtures.end(), id,
                               [](const auto& entry, int32_t key) { return entry.first < key; });
    return it != fixtures.end() && it->first == id ? it : fixtures.end();
}
} // namespace

b2Fixture* CPhysicsObject::FindFixture(int32_t id) const {
    auto it = FixtureAt(fixtures, id);
    return it == fixtures.end() ? nullptr : it->second;
}

bool CPhysicsObject::RemoveFixture(int32_t id) {
    auto it = FixtureAt(fixtures, id);
    if (it == fixtures.end() || !body) return false;
    if (world) world->ForgetFixture(it->second);
    body->DestroyFixture(it->second);
    fixtures.erase(it);
    return true;
}

void CPhysicsObject::SetPosition(float x, float y) {
    if (!body || !Finite(x, y)) return;
    body->SetTransform(b2Vec2(x, y), body->GetAngle());
    body->SetAwake(true);
}

void CPhysicsObject::SetAngle(float degrees) {
    const float a = degrees * PHYSICS_PI / 180.0f;
    if (!body || !Finite(a)) return;
    body->SetTransform(body->GetPosition(), a);
    body->SetAwake(true);
}

void CPhysicsObject::SetLinearVelocity(float vx, float vy) {
    if (!body || !Finite(vx, vy)) return;
    // A static body given a speed becomes kinematic: static bodies cannot move.
    if (vx * vx + vy * vy > 0 && body->GetType() == b2_staticBody) body->SetType(b2_kinematicBody);
    if (body->GetType() != b2_staticBody) body->SetLinearVelocity(b2Vec2(vx, vy));
    body->SetAwake(true);
}

void CPhysicsObject::SetAngularVelocity(float degreesPerSecond) {
    const float w = degreesPerSecond * PHYSICS_PI / 180.0f;
    if (!body || !Finite(w)) return;
    if (body->GetType() != b2_staticBody) body->SetAngularVelocity(w);
    body->SetAwake(true);
}

void CPhysicsObject::SetLinearDamping(float v) {
    if (body && Finite(v)) body->SetLinearDamping(v);
}

void CPhysicsObject::SetAngularDamping(float v) {
    if (body && Finite(v)) body->SetAngularDamping(v);
}

namespace {
bool Dynamic(const b2Body* body) {
    return body && body->GetType() == b2_dynamicBody;
}
} // namespace

void CPhysicsObject::ApplyForce(float px, float py, float fx, float fy) {
    if (!Dynamic(body) || !Finite(px, py) || !Finite(fx, fy)) return;
    body->ApplyForce(b2Vec2(fx, fy), b2Vec2(px, py), true);
}

void CPhysicsObject::ApplyImpulse(float px, float py, float ix, float iy) {
    if (!Dynamic(body) || !Finite(px, py) || !Finite(ix, iy)) return;
    body->ApplyLinearImpulse(b2Vec2(ix, iy), b2Vec2(px, py), true);
}

void CPhysicsObject::ApplyLocalForce(float px, float py, float fx, float fy) {
    if (!Dynamic(body) || !Finite(px, py) || !Finite(fx, fy)) return;
    body->ApplyForce(body->GetWorldVector(b2Vec2(fx, fy)), body->GetWorldPoint(b2Vec2(px, py)), true);
}

void CPhysicsObject::ApplyLocalImpulse(float px, float py, float ix, float iy) {
    if (!Dynamic(body) || !Finite(px, py) || !Finite(ix, iy)) return;
    body->ApplyLinearImpulse(body->GetWorldVector(b2Vec2(ix, iy)), body->GetWorldPoint(b2Vec2(px, py)), true);
}

void CPhysicsObject::ApplyTorque(float torque) {
    if (Dynamic(body) && Finite(torque)) body->ApplyTorque(torque, true);
}

void CPhysicsObject::ApplyAngularImpulse(float impulse) {
    if (Dynamic(body) && Finite(impulse)) body->ApplyAngularImpulse(impulse, true);
}

bool CPhysicsObject::SetMassProperties(float mass, float cx, float cy, float inertia) {
    if (!body || !Finite(mass, inertia) || !Finite(cx, cy)) return false;
    // The library keeps a mass of 1 for a mass of 0 or less, and asserts on an inertia about the
    // centre that is not positive.
    const float m = mass > 0 ? mass : 1;
    if (inertia > 0 && !body->IsFixedRotation() && !(inertia - m * (cx * cx + cy * cy) > 0)) return false;
    b2MassData data;
    data.mass = mass;
    data.center.Set(cx, cy);
    data.I = inertia;
    body->SetMassData(&data);
    return true;
}

namespace {
// A material of a bound fixture; 0 for an unknown id.
float Material(const CPhysicsObject* o, int32_t id, float (b2Fixture::*get)() const) {
    const b2Fixture* f = o->FindFixture(id);
    return f ? (f->*get)() : 0;
}
} // namespace

float CPhysicsObject::GetDensity(int32_t id) const {
    return Material(this, id, &b2Fixture::GetDensity);
}

float CPhysicsObject::GetFriction(int32_t id) const {
    return Material(this, id, &b2Fixture::GetFriction);
}

float CPhysicsObject::GetRestitution(int32_t id) const {
    return Material(this, id, &b2Fixture::GetRestitution);
}

void CPhysicsObject::SetDensity(int32_t id, float density) {
    b2Fixture* f = FindFixture(id);
    if (!f || !Finite(density)) return;
    // A density whose mass or inertia overflows is left out, as one that is not a number is.
    if (!Physics_MassIsSound(body, body->GetType(), f, density > 0 ? density : 0, nullptr, 0)) return;
    f->SetDensity(density > 0 ? density : 0);
    body->ResetMassData();
}

void CPhysicsObject::SetFriction(int32_t id, float friction) {
    if (b2Fixture* f = FindFixture(id)) f->SetFriction(friction);
}

void CPhysicsObject::SetRestitution(int32_t id, float restitution) {
    if (b2Fixture* f = FindFixture(id)) f->SetRestitution(restitution);
}

void CPhysicsObject::Destroy() {
    // The body's joints leave the joint table before the body goes (CPhysicsWorld::DestroyBody).
    if (world && body) world->DestroyBody(this);
    body = nullptr;
    fixtures.clear();
}

void Physics_DestroyInstanceBody(CInstance* instance) {
    if (!instance || !instance->physicsObject) return;
    instance->physicsObject->Destroy();
    delete instance->physicsObject;
    instance->physicsObject = nullptr;
}

CPhysicsObject* Physics_Body(CInstance* instance) {
    return instance && instance->physicsObject && instance->physicsObject->body ? instance->physicsObject
                                                                                : nullptr;
}
