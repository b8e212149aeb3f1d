// Dialogs the plug-in opens by itself, through the VST3 bundle on a display:
// an instruments folder whose first instrument names a missing sample makes
// the plug-in ask for the sample's folder as soon as it is created. A host
// that releases it with the chooser still open (a scan, a validator, a
// project opened and closed) must survive, as JUCE inside the plug-in shuts
// down after the last instance.
#include "HostFixture.h"
#include "X11Windows.h"

#include <gtest/gtest.h>

TEST (Vst3BundleDialogs, ReleasedWhileTheSampleFolderChooserIsOpen)
{
    X11Windows screen;
    if (! screen.isOpen())
        GTEST_SKIP() << "needs a display (DISPLAY)";

    HostFixtureHome home;
    // A name of its own: other tests may show choosers on the same display.
    const auto sample = "missing-" + juce::Uuid().toDashedString().toStdString() + ".wav";
    ToneInstrumentDesc missing;
    missing.name = "Missing Sample";
    missing.externalSample = home.folder().file ("gone/" + sample);
    home.addInstrument ("A Missing.qzk", missing);
    home.addInstrument ("B Tone.qzk", {});
    ASSERT_TRUE (home.rememberInstrumentsFolder());

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        auto hosted = loadBundle();
        ASSERT_NE (hosted.instance, nullptr);

        // The first instrument loads at construction and asks for the folder.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return screen.countShowing (sample) == 1; }, 10000));

        // Released unanswered: the plug-in closes its chooser itself.
        hosted.instance.reset();
        EXPECT_TRUE (pumpMessagesUntil ([&] { return screen.countShowing (sample) == 0; }, 5000));
    }
}
