// What the type and method builtins ask of the areas that own handles and instances: whether a
// typed handle names something that exists, and an instance's id and object name.
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Function/Function_AssetLookup.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Type.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_VertexBuffer.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Time/Time_Source.h"
#include <climits>

namespace {

const char* AssetName(int32_t assetType, int32_t index) {
    return Asset_GetName(index, assetType);
}

// Ids up to the last one issued have been handed out; the next is one above it.
int32_t NextInstanceId() {
    return LastInstanceId == INT32_MAX ? INT32_MAX : LastInstanceId + 1;
}

int32_t InstanceId(const ZPObjectBase* instance) {
    return static_cast<const CInstance*>(instance)->id;
}

const char* InstanceObjectName(const ZPObjectBase* instance) {
    return Instance_ObjectName(static_cast<const CInstance*>(instance));
}

} // namespace

void TypeServices_Install() {
    RefValidityServices& s = g_RefValidityServices;
    s.assetName = AssetName;
    s.nextInstanceId = NextInstanceId;
    s.bufferCount = Buffer_TableLength;
    s.vertexBufferCount = VertexBuffer_Count;
    s.vertexFormatCount = VertexFormat_IdLimit;
    s.debugReferenceCount = DebugViews_RefCount;
    s.surfaceCount = GR_Surface_Count;
    s.timeSourceExists = TimeSource_Exists;
    g_InstanceTypeServices.instanceId = InstanceId;
    g_InstanceTypeServices.objectName = InstanceObjectName;
}
