#include "Files/Run/Run_Globals.h"
#include "Platform/Timing.h"
#include <gtest/gtest.h>

namespace {

// What later code relies on before anything has run: checked in a fresh process, before any test
// changes these globals.
const double g_initialTarget = g_FrameRateTimer.GetTargetRate();
const double g_initialRate = g_FrameRateTimer.GetFrameRate();
const int64_t g_initialLastTick = g_FrameRateTimer.GetLastTick();
const int32_t g_initialMargin = FramePacing_SleepMargin.load();

TEST(RunGlobalsTest, InitialValues) {
    EXPECT_EQ(g_initialTarget, 0.0);
    EXPECT_EQ(g_initialRate, 30.0);
    EXPECT_EQ(g_initialLastTick, 0);
    EXPECT_EQ(g_initialMargin, 10);
    EXPECT_EQ(GetSchedulerResolution(), -1);
    MutexGuard guard(g_ImGuiTextMutex);
    MutexGuard again(g_ImGuiTextMutex);
}

} // namespace
