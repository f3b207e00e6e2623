// Shared set-up of the particle tests: empty tables before and after each test, the frame's step
// length, and the script errors raised while a test runs.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Random.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Run/Run_Body.h"
#include "Platform/Thread.h"

namespace particle_test {

inline const bool g_MainThreadMarked = (MarkMainThread(), true);

class ParticleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Particles_Init();
        ParticleResources_Free();
        m_savedHooks = g_ScriptErrorHooks;
        m_savedDialogOff = g_ErrorDialogOff;
        ScriptError_Reset();
        g_ErrorDialogOff = true;
        s_errors = &errors;
        g_ScriptErrorHooks.tryActive = [] { return true; };
        g_ScriptErrorHooks.throwException = [](const ScriptErrorThrowInfo& info) {
            s_errors->push_back(info.message);
        };
        m_savedInterval = g_FrameInterval;
        g_FrameInterval = 16667;
        RandomSeed(1234);
    }
    void TearDown() override {
        Particles_Init();
        ParticleResources_Free();
        g_ScriptErrorHooks = m_savedHooks;
        g_ErrorDialogOff = m_savedDialogOff;
        ScriptError_Reset();
        g_FrameInterval = m_savedInterval;
        s_errors = nullptr;
    }

    // A system without a room (it has no layer element) and a type of the given life.
    static int32_t NewSystem() { return ParticleSystem_CreateOnLayer(-1, true); }
    static int32_t NewType(int32_t life) {
        int32_t t = ParticleType_Create();
        ParticleType_Get(t)->life_min = ParticleType_Get(t)->life_max = life;
        return t;
    }
    static void Step(int32_t system, int n = 1) {
        for (int i = 0; i < n; ++i)
            ParticleSystem_Update(system);
    }

    std::vector<std::string> errors;
    static inline std::vector<std::string>* s_errors = nullptr;

  private:
    ScriptErrorHooks m_savedHooks{};
    bool m_savedDialogOff = false;
    int64_t m_savedInterval = 0;
};

} // namespace particle_test
