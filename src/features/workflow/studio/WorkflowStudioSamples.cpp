#include "features/workflow/studio/WorkflowStudioSamples.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <string>

namespace tarq::features::workflow {

namespace wf = tarq::workflow;

namespace {

// Knuth's MMIX multiplier and increment; a draw yields the top 31 bits.
class SampleRandom {
public:
    std::uint64_t pick(std::uint64_t count) {
        m_state = m_state * 0x5851F42D4C957F2Dull + 0x14057B7EF767814Full;
        return (m_state >> 33) % count;
    }

private:
    std::uint64_t m_state = 0x9E3779B97F4A7C15ull;
};

wf::WorkflowStepKind sampleKind(int index) {
    const std::string number = std::to_string(index);
    switch (index % 5) {
    case 0:
        return wf::ToolStep{"system.info", {}};
    case 1:
        return wf::SetStep{{{"v" + number, JSONValue(index)}}};
    case 2:
        return wf::TransformStep{"${{ " + number + " * 2 }}", std::nullopt};
    case 3:
        return wf::ToolStep{"system.powerState", {}};
    default:
        return wf::VerifyStep{};
    }
}

} // namespace

wf::WorkflowDocument WorkflowStudioSamples::layered(int count, const std::string& id, int width) {
    assert((count <= 0 || width >= 1) && "a layered sample needs a width");
    wf::WorkflowDocument document;
    document.metadata.id = id;
    document.metadata.name = "Generated graph · " + std::to_string(count) + " steps";
    document.metadata.description = "Generated to exercise the canvas.";
    document.spec.triggers.push_back(wf::ManualTrigger{});
    SampleRandom random;
    for (int c = 0; c < count; ++c) {
        wf::WorkflowStep step;
        step.id = "s" + std::to_string(c);
        step.name = "Step " + std::to_string(c + 1);
        if (const int layer = c / width; layer > 0) {
            const int first = (layer - 1) * width;
            const auto parent = static_cast<int>(random.pick(static_cast<std::uint64_t>(width)));
            step.needs.push_back("s" + std::to_string(first + parent));
            const auto second = static_cast<int>(random.pick(static_cast<std::uint64_t>(width)));
            const std::string other = "s" + std::to_string(first + second);
            if (c % 3 == 0 && std::ranges::find(step.needs, other) == step.needs.end())
                step.needs.push_back(other);
        }
        step.kind = sampleKind(c);
        document.spec.steps.push_back(std::move(step));
    }
    return document;
}

} // namespace tarq::features::workflow
