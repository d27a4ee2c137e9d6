#include "skills/SkillError.h"

#include "skills/SkillText.h"

namespace tarq::skills {

namespace {

std::string describe(const SkillError::Case& errorCase) {
    struct Describe {
        std::string operator()(const SkillError::Invalid& c) const {
            return "Invalid skill: " + joined(c.problems, "; ");
        }
        std::string operator()(const SkillError::NotFound& c) const { return "Skill not found: " + c.what; }
        std::string operator()(const SkillError::ChecksumMismatch& c) const {
            return "Checksum mismatch for " + c.path +
                   ": the package was modified after it was described.";
        }
        std::string operator()(const SkillError::Io& c) const { return c.message; }
    };
    return std::visit(Describe{}, errorCase);
}

} // namespace

SkillError::SkillError(Case errorCase) : m_case(std::move(errorCase)), m_description(describe(m_case)) {}

SkillError SkillError::invalid(std::vector<std::string> problems) {
    return SkillError(Invalid{std::move(problems)});
}
SkillError SkillError::notFound(std::string what) { return SkillError(NotFound{std::move(what)}); }
SkillError SkillError::checksumMismatch(std::string path) {
    return SkillError(ChecksumMismatch{std::move(path)});
}
SkillError SkillError::io(std::string message) { return SkillError(Io{std::move(message)}); }

} // namespace tarq::skills
