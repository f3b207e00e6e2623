// An instance's physics body made from its object's stored shape and materials: a temporary fixture
// definition scaled by the instance's image scale, bound in offset mode, then deleted.
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Mask.h"
#include <cmath>

void CInstance::CreatePhysicsFromObject(CRoom* room) {
    const CObjectDef* def = object;
    if (!def || !def->usesPhysics || !Sprite_Exists(sprite_index) || !room || !room->physicsWorld) return;
    CPhysicsWorld* world = room->physicsWorld;
    const float p = world->scale;
    const float* pts = def->shapePoints;
    if (def->pointCount <= 0 || !pts) {
        DebugConsole->Output("Physics data with no vertices found, ignoring\n");
        return;
    }
    CPhysicsFixture* fixture = CPhysicsFixture_Create();
    float ox = 0, oy = 0;
    if (def->shape == 0) {
        // Circle: the first point is the centre, the second's x the radius.
        if (def->pointCount < 2) {
            RaiseScriptError("Corrupt shape data for %s\n", def->name ? def->name : "");
            CPhysicsFixture_Delete(fixture->id);
            return;
        }
        if (std::fabs(image_xscale - image_yscale) >= 0.0001f) {
            RaiseScriptError(
                "Image scale for physics object using circle collision should not vary across axes: %s\n",
                def->name ? def->name : "");
            CPhysicsFixture_Delete(fixture->id);
            return;
        }
        fixture->SetCircleShape(p * pts[2] * image_xscale);
        ox = -pts[0] * image_xscale;
        oy = -pts[1] * image_xscale;
    } else {
        // Box or polygon. A mirrored instance (scales of opposite signs) turns the winding over, so
        // its points go in reverse to stay clockwise.
        fixture->SetPolygonShape();
        const bool reverse = image_xscale * image_yscale < 0;
        for (int32_t k = 0; k < def->pointCount; ++k) {
            const int32_t i = reverse ? def->pointCount - 1 - k : k;
            fixture->AddPoint(p * pts[2 * i] * image_xscale, p * pts[2 * i + 1] * image_yscale);
        }
    }
    fixture->angularDamping = def->angularDamping;
    fixture->linearDamping = def->linearDamping;
    fixture->SetSensor(def->sensor);
    fixture->SetDensity(def->density);
    fixture->SetRestitution(def->restitution);
    fixture->SetCollisionGroup(def->group);
    fixture->def.friction = def->physicsFriction;
    fixture->awake = def->awake;
    if (def->kinematic) fixture->kinematic = true;
    world->CreatePhysicsObject(fixture, this, ox, oy, true);
    CPhysicsFixture_Delete(fixture->id);
}

void CInstance::RecreatePhysics(CRoom* room) {
    // The body goes from the world that made it (its record knows it).
    if (physicsObject) Physics_DestroyInstanceBody(this);
    if (object && object->usesPhysics) CreatePhysicsFromObject(room);
}
