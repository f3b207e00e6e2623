// The particle module: the tables of types, systems and asset records, emission and stepping,
// drawing, the binding of systems to room layer elements and their passage between rooms, and the
// PSEM / PSYS chunk readers. Indices that name nothing are ignored by setters and answer -1, 0 or
// false from queries; the builtins report bad references before they get here.
#pragma once
#include <cstdint>
#include "Files/Particle/Particle_Structs.h"

class CRoom;
class CLayer;
struct CLayerElement;
struct Matrix44;

// A single emission never takes an emitter past this many particles (a huge count from a script
// or a data file would otherwise allocate without bound).
constexpr int32_t kMaxParticlesPerEmitter = 1 << 20;
constexpr int32_t kParticleShapeCount = 14;

// ---- Tables ----------------------------------------------------------------------------------
pfx::CParticleType* ParticleType_Get(int32_t index);
int32_t ParticleType_Create();
void ParticleType_Reset(int32_t index);
void ParticleType_Destroy(int32_t index);
void ParticleType_DestroyAll();
bool ParticleType_Exists(int32_t index);
int32_t ParticleType_TableSize();

pfx::CParticleSystem* ParticleSystem_Get(int32_t index);
int32_t ParticleSystem_TableSize();
bool ParticleSystem_Exists(int32_t index);
int32_t ParticleSystem_CreateOnLayer(int32_t layerId, bool persistent);
int32_t ParticleSystem_Create(int32_t layerId, bool persistent, CLayerElement* element);
void ParticleSystem_Reset(int32_t index, bool relayer);
void ParticleSystem_Destroy(int32_t index);
void ParticleSystem_DestroyAll();
void ParticleSystem_ClearParticles(int32_t index);
int32_t ParticleSystem_ParticleCount(int32_t index);
void ParticleSystem_SetMatrix(int32_t index, const float m[16]);
void ParticleSystem_SetDepth(int32_t index, float depth);
void ParticleSystem_RecreateLayerElement(int32_t index);
void ParticleSystem_SetLayer(int32_t index, int32_t layerId);
int32_t ParticleSystem_GetLayer(int32_t index);
// Systems whose depth changed in the event phase that just ended move to their new layers.
void ParticleSystem_ProcessDepthChanges();

pfx::CParticleEmitter* ParticleEmitter_Get(int32_t system, int32_t emitter);
int32_t ParticleEmitter_Create(int32_t system);
void ParticleEmitter_Clear(int32_t system, int32_t emitter);
void ParticleEmitter_Destroy(int32_t system, int32_t emitter);
void ParticleEmitter_DestroyAll(int32_t system);
bool ParticleEmitter_Exists(int32_t system, int32_t emitter);
void ParticleEmitter_SetStream(int32_t system, int32_t emitter, int32_t type, float number);
void ParticleEmitter_SetRegion(int32_t system, int32_t emitter, float xmin, float xmax, float ymin,
                               float ymax, int32_t shape, int32_t distribution);
void ParticleEmitter_SetDelay(int32_t system, int32_t emitter, double lo, double hi, int32_t unit);
void ParticleEmitter_SetInterval(int32_t system, int32_t emitter, double lo, double hi, int32_t unit);
void ParticleEmitter_RollDelay(pfx::CParticleEmitter* e);
void ParticleEmitter_RollInterval(pfx::CParticleEmitter* e);

// ---- Emission and stepping ---------------------------------------------------------------------
float Particle_RandomInRange(float a, float b, int32_t distribution);
void Particle_UpdateColour(pfx::Particle* p);
void ParticleEmitter_Spawn(int32_t system, int32_t emitter, float x, float y, int32_t type, int32_t n,
                           bool withColour, uint32_t colour);
void ParticleEmitter_EmitInRegion(int32_t system, int32_t emitter, float xmin, float ymin, float w, float h,
                                  int32_t shape, int32_t distribution, int32_t type, float number);
void ParticleEmitter_Emit(int32_t system, int32_t emitter, int32_t type, float number);
void ParticleSystem_CreateParticles(int32_t system, float x, float y, int32_t type, int32_t n);
void ParticleSystem_CreateParticlesColour(int32_t system, float x, float y, int32_t type, uint32_t colour,
                                          int32_t n);
void ParticleSystem_Update(int32_t system);
void ParticleSystem_UpdateAll();

// ---- Drawing -------------------------------------------------------------------------------------
void ParticleShapes_LoadTextures();
void ParticleShapes_FreeTextures();
void ParticleShapes_Register();
void ParticleSystem_Draw(int32_t system, uint32_t colour, float alpha);
// The room's drawing of a particle-system element (the room drawing's service entries).
bool ParticleSystem_AutoDraws(int32_t system);
void ParticleSystem_DrawForElement(int32_t system, const Matrix44* world, uint32_t blend, float alpha);

// ---- Assets --------------------------------------------------------------------------------------
bool ParticleEmitter_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image,
                               uint64_t imageSize);
bool ParticleSystem_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image,
                              uint64_t imageSize);
const pfx::ParticleSystemResource* ParticleResource_Get(int32_t index);
const pfx::ParticleEmitterResource* ParticleEmitterResource_Get(int32_t index);
int32_t ParticleResource_Count();
bool ParticleResource_Exists(int32_t index);
const char* ParticleResource_GetName(int32_t index);
int32_t ParticleResource_FindByName(const char* name);
int32_t ParticleSystem_CreateFromResource(int32_t resource, int32_t layerId, bool persistent,
                                          CLayerElement* element);
void ParticleSystem_BurstResource(int32_t system, float x, float y, int32_t resource);
void ParticleResources_Free();

// ---- Rooms and the module ----------------------------------------------------------------------
// A room's particle-system element being started: the system of its asset is made.
void Particles_StartElement(CRoom* room, CLayer* layer, CLayerElement* element);
void Particles_RoomEnd();
void Particles_RoomStart();
void Particles_Init();
// Live emitters over all systems (diagnostics).
int32_t Particles_LiveEmitterCount();
// Shared by the system code: the emitters freed (live count kept right), and a record's reset
// (particles, emitters, then the defaults; element and room-end flag kept).
void ParticleSystem_DestroyEmitters(pfx::CParticleSystem* ps);
void ParticleSystem_ResetRecord(pfx::CParticleSystem* ps);
void Particles_Shutdown();
