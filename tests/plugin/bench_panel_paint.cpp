// One repaint of the player panel for a layout asking for a huge panel
// (100,000 x 100,000, bounded to what a screen shows) against one of the
// default layout's size, in one run: "x_default_panel" is the ratio of the
// two times per repaint. Repaints copy the background stretched once; the
// first repaint after the image or size changed stretches it, and is
// measured on its own. The same panel at 8,192 x 8,192 (the bound it used to
// have, too big to keep stretched) shows what the bound saves.
#include "CPlayerGUI.h"
#include "ZInstrument.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{
double defaultPanelNs = 0.0; // per repaint, measured first

struct Panel
{
    explicit Panel (const std::string& layout, int forcedSide = 0)
    {
        instrument.layoutXml = layout;
        panel = std::make_unique<CPlayerGUI> (&instrument, nullptr);
        panel->showMessageBox = [] (const juce::String&, const juce::String&) {};
        panel->loadLayout();
        if (forcedSide > 0)
            panel->setSize (forcedSide, forcedSide);
        canvas = juce::Image (juce::Image::RGB, panel->getWidth(), panel->getHeight(), false);
        repaint(); // the background is stretched once, before the repaints measured
    }

    void repaint()
    {
        juce::Graphics g (canvas);
        panel->paintEntireComponent (g, true);
    }

    ZInstrument instrument;
    std::unique_ptr<CPlayerGUI> panel;
    juce::Image canvas;
};

const std::string controls = "<knob x=\"20\" y=\"20\"/><fader x=\"80\" y=\"20\"/><keyboard x=\"0\" y=\"150\" width=\"593\" height=\"80\"/>";

double nsPerRepaint (const benchmark::State& state, double seconds)
{
    return state.iterations() > 0 ? seconds * 1.0e9 / static_cast<double> (state.iterations()) : 0.0;
}

void BM_RepaintDefaultSizePanel (benchmark::State& state)
{
    Panel p ("<Player width=\"593\" height=\"242\">" + controls + "</Player>");
    const auto start = juce::Time::getHighResolutionTicks();
    for (auto _ : state)
        p.repaint();
    defaultPanelNs = nsPerRepaint (state, juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start));
    state.counters["width"] = p.panel->getWidth();
}
BENCHMARK (BM_RepaintDefaultSizePanel)->Unit (benchmark::kMillisecond);

void repaintHuge (benchmark::State& state, int forcedSide)
{
    Panel p ("<Player width=\"100000\" height=\"100000\">" + controls + "</Player>", forcedSide);
    const auto start = juce::Time::getHighResolutionTicks();
    for (auto _ : state)
        p.repaint();
    const auto ns = nsPerRepaint (state, juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start));
    state.counters["width"] = p.panel->getWidth();
    if (defaultPanelNs > 0.0)
        state.counters["x_default_panel"] = ns / defaultPanelNs;
}

void BM_RepaintHugePanel (benchmark::State& state) { repaintHuge (state, 0); }
BENCHMARK (BM_RepaintHugePanel)->Unit (benchmark::kMillisecond);

// A new background image: the repaint stretches it again.
void BM_FirstRepaintOfHugePanel (benchmark::State& state)
{
    Panel p ("<Player width=\"100000\" height=\"100000\">" + controls + "</Player>");
    juce::int64 ticks = 0;
    for (auto _ : state)
    {
        p.panel->backgroundImage = p.panel->backgroundImage.createCopy();
        const auto start = juce::Time::getHighResolutionTicks();
        p.repaint();
        ticks += juce::Time::getHighResolutionTicks() - start;
    }
    if (defaultPanelNs > 0.0)
        state.counters["x_default_panel"] = nsPerRepaint (state, juce::Time::highResolutionTicksToSeconds (ticks)) / defaultPanelNs;
}
BENCHMARK (BM_FirstRepaintOfHugePanel)->Unit (benchmark::kMillisecond);

void BM_RepaintHugePanelAtTheFormerBound (benchmark::State& state) { repaintHuge (state, 8192); }
BENCHMARK (BM_RepaintHugePanelAtTheFormerBound)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
