#pragma once
// Keeps the user's own files out of the plug-in tests. Every test of a
// binary that installs PerTestHome runs with a HOME of its own, whose
// settings file remembers an (empty) instruments folder of its own, so
// neither the user's settings nor instruments installed for the user (for
// example in ~/.vst3) reach a processor or bundle that a test creates.
// Tests that need more make their own ScopedHome inside the test.
// Header-only: for the binaries that link JUCE.

#include "RememberedInstrumentsFolder.h"
#include "ScopedHome.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class PerTestHome : public ::testing::EmptyTestEventListener
{
public:
    // Call once from main (or a global environment), before the tests run.
    static void install() { ::testing::UnitTest::GetInstance()->listeners().Append (new PerTestHome); }

    void OnTestStart (const ::testing::TestInfo&) override
    {
        home = std::make_unique<ScopedHome>();
        instruments = std::make_unique<TempDir>();
        rememberInstrumentsFolder (instruments->path().string());
    }

    void OnTestEnd (const ::testing::TestInfo&) override
    {
        instruments.reset();
        home.reset();
    }

private:
    std::unique_ptr<ScopedHome> home;
    std::unique_ptr<TempDir> instruments;
};
