#pragma once
// A test delegate for instrument loads: records every progress report and
// missing-sample request, answers requests from a script, and can abort the
// load at a chosen progress report.

#include "ZInstrument.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

class LoadRecordingDelegate : public QZKDelegate
{
public:
    struct Progress
    {
        float fraction;
        std::string groupName;
        std::string samplePath;
    };

    std::vector<Progress> progress;
    std::vector<std::string> requests;  // resolved paths asked for
    std::vector<std::string> answers;   // answer i for request i; empty when missing
    bool fillAnswerWithoutNul = false;  // write all 512 bytes, no terminator
    int abortAtProgress = -1;           // index of the report that returns false
    int groupsChangedCalls = 0;
    int parametersChangedCalls = 0;

    bool loadProgress (float fraction, const std::string& groupName, const std::string& samplePath) override
    {
        progress.push_back ({ fraction, groupName, samplePath });
        return static_cast<int> (progress.size()) - 1 != abortAtProgress;
    }

    void groupsChanged() override { ++groupsChangedCalls; }

    void locateMissingSample (const std::string& resolvedPath, char answer[512]) override
    {
        const auto index = requests.size();
        requests.push_back (resolvedPath);
        if (fillAnswerWithoutNul)
        {
            std::memset (answer, 'x', 512);
            return;
        }
        if (index < answers.size())
        {
            const auto n = std::min<size_t> (answers[index].size(), 511);
            std::memcpy (answer, answers[index].data(), n);
            answer[n] = 0;
        }
    }

    void parametersChanged() override { ++parametersChangedCalls; }
};
