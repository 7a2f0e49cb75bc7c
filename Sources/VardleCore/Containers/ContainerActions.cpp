/*
 * Turns a clean-up request into a checked docker command, runs it and reports what happened. The
 * instance comes from create, which checks both paths and fills in missing callbacks. command
 * validates the targets and builds the argument words; perform builds on it, reads the disk figure
 * before and after, narrows an image removal to what the engine still lists as untagged, and hands
 * the words to the runner. After a successful container stop it polls the engine to learn whether
 * the container really ended. A bad target is refused before anything is read or run.
 */
#include "VardleCore/Containers/ContainerActions.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Common/CaseText.h"
#include "Common/Text.h"

namespace VardleCore {
namespace {

// The last read is not followed by a pause, so 20 reads have 19 pauses of 0.5 seconds between
// them: a stop is watched for about 9.5 seconds plus the time the reads take.
constexpr std::size_t maxPollReads = 20;
constexpr double pollInterval = 0.5;
constexpr std::string_view sha256Prefix = "sha256:";

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// 12 to 64 lower-case hexadecimal digits, nothing else.
bool isHexID(std::string_view text) {
    if (text.size() < 12 || text.size() > 64) return false;
    for (const char c : text) {
        if (!isLowerHex(c)) return false;
    }
    return true;
}

// Judges the cluster from start to end by its first code point. An accented letter written as a
// base letter plus a combining mark passes through its base letter, and digits of other scripts
// pass through their numeric type.
bool isBareCharacter(const icu::UnicodeString& text, std::int32_t start, std::int32_t end) {
    const UChar32 first = text.char32At(start);
    if (u_hasBinaryProperty(first, UCHAR_ALPHABETIC) ||
        u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE) {
        return true;
    }
    // Punctuation has to stand alone: a slash followed by a combining mark is longer than its
    // first code point and fails. The test for zero matters because strchr would find the
    // terminating null of the list.
    const bool single = U16_LENGTH(first) == end - start;
    return single && first > 0 && first < 0x80 && std::strchr("/:._-=@", static_cast<int>(first)) != nullptr;
}

// Every character (grapheme cluster) a letter or number by its first scalar,
// or one of the seven characters /:._-=@.
bool isBareWord(const std::string& word) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(word);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters) {
        // No character iterator: judge code point by code point.
        for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
            if (!isBareCharacter(text, i, text.moveIndex32(i, 1))) return false;
        }
        return true;
    }
    characters->setText(text);
    std::int32_t start = characters->first();
    // start has to take over the old end before next moves on, so that each pass sees exactly one
    // cluster.
    for (std::int32_t end = characters->next(); end != icu::BreakIterator::DONE; start = end, end = characters->next()) {
        if (!isBareCharacter(text, start, end)) return false;
    }
    return true;
}

// Inside single quotes a shell reads every character literally except the quote itself, so that
// one closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellWord(const std::string& word) {
    if (isBareWord(word)) return word;
    std::string out = "'";
    for (const char c : word) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// The hexadecimal digits of an image id, without "sha256:".
std::string_view imageHex(std::string_view id) {
    if (id.starts_with(sha256Prefix)) id.remove_prefix(sha256Prefix.size());
    return id;
}

// An id given to the removal is still untagged when the engine lists an
// untagged image it names (in full or as a prefix of at least 12 digits).
bool isStillDangling(const std::string& id, const std::vector<std::string>& danglingNow) {
    // The prefix is stripped from both sides, so an id matches with or without it. The match runs
    // one way: 12 wanted digits match a listed id of 64, not the reverse. An empty id would match
    // every image, so ids must have passed imageIDs first, as perform ensures.
    const std::string_view wanted = imageHex(id);
    for (const auto& current : danglingNow) {
        if (imageHex(current).starts_with(wanted)) return true;
    }
    return false;
}

// kept counts the images left alone, not those removed, and is at least 1 when perform calls this.
// With 1 of 3 the note reads "1 of the 3 images is no longer untagged and was left alone."
std::string keptImagesNote(std::size_t kept, std::size_t listed) {
    if (kept == listed) {
        return listed == 1 ? "The image is no longer untagged and was left alone, so nothing was run."
                           : "None of the images is still untagged; they were left alone, so nothing was run.";
    }
    return std::to_string(kept) + " of the " + std::to_string(listed) +
           (kept == 1 ? " images is no longer untagged and was left alone."
                      : " images are no longer untagged and were left alone.");
}

} // namespace

// ---- texts

std::string ContainerAction::description() const {
    return std::visit(
        [](const auto& action) -> std::string {
            using T = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<T, StopContainer>) {
                return Common::caseText("stopContainer", Common::labeled("id", action.id));
            } else if constexpr (std::is_same_v<T, RemoveStoppedContainers>) {
                return Common::caseText("removeStoppedContainers", Common::labeled("ids", action.ids));
            } else if constexpr (std::is_same_v<T, RemoveDanglingImages>) {
                return Common::caseText("removeDanglingImages", Common::labeled("ids", action.ids));
            } else if constexpr (std::is_same_v<T, RemoveVolume>) {
                return Common::caseText("removeVolume", Common::labeled("name", action.name));
            } else {
                return "clearBuildCache";
            }
        },
        value);
}

std::string ActionError::description() const {
    switch (kind) {
    case Kind::invalidID: return Common::caseText("invalidID", value);
    case Kind::invalidVolumeName: return Common::caseText("invalidVolumeName", value);
    case Kind::noTargets: return "noTargets";
    case Kind::invalidSocket: return "invalidSocket";
    }
    return {};
}

std::string PerformError::description() const {
    return std::visit([](const auto& e) { return e.description(); }, error);
}

std::string_view rawValue(StopOutcome outcome) {
    switch (outcome) {
    case StopOutcome::stopped: return "stopped";
    case StopOutcome::stillRunning: return "stillRunning";
    case StopOutcome::unknown: return "unknown";
    }
    return {};
}

// This is text for reading only; the runner receives the unquoted words, so quoting here has no
// effect on what is run.
std::string DockerCommand::display() const {
    std::string out = shellWord(executable);
    for (const auto& word : arguments) {
        out += ' ';
        out += shellWord(word);
    }
    return out;
}

// ---- ContainerActions

ContainerActions::MacDisk ContainerActions::noMacDisk() {
    return [] { return std::optional<std::uint64_t>(); };
}

ContainerActions::Sleep ContainerActions::monotonicSleep() {
    return [](double seconds) {
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
}

std::expected<ContainerActions, ActionError> ContainerActions::create(
    std::string dockerPath, std::string socketPath, std::optional<EngineClient> engine,
    std::shared_ptr<const ActionProcessRunner> runner, const std::string& home) {
    return create(std::move(dockerPath), std::move(socketPath), std::move(engine), std::move(runner), noMacDisk(),
                  monotonicSleep(), home, false);
}

std::expected<ContainerActions, ActionError> ContainerActions::create(
    std::string dockerPath, std::string socketPath, std::optional<EngineClient> engine,
    std::shared_ptr<const ActionProcessRunner> runner, MacDisk macDisk, Sleep sleep, const std::string& home,
    bool inVM) {
    // An empty or relative path fails for either argument, and a bad tool path is reported as
    // invalidSocket as well.
    if (!dockerPath.starts_with('/') || !socketPath.starts_with('/') ||
        socketPath.find('\n') != std::string::npos) {
        return std::unexpected(ActionError::invalidSocket());
    }
    ContainerActions actions;
    actions.dockerPath_ = std::move(dockerPath);
    actions.socketPath_ = std::move(socketPath);
    actions.runner_ = std::move(runner);
    actions.engine_ = std::move(engine);
    // An empty callback is replaced here, so perform and waitUntilStopped can call both without
    // testing them.
    actions.macDisk_ = macDisk ? std::move(macDisk) : noMacDisk();
    actions.sleep_ = sleep ? std::move(sleep) : monotonicSleep();
    actions.inVM_ = inVM;
    // The runner passes this as the whole environment, so a DOCKER_HOST or DOCKER_CONTEXT set for
    // the calling program does not reach the tool.
    actions.environment_ = {{"HOME", home}, {"PATH", std::string(toolPath)}};
    return actions;
}

std::expected<std::string, ActionError> ContainerActions::containerID(const std::string& id) {
    if (!isHexID(id)) return std::unexpected(ActionError::invalidID(id));
    return id;
}

std::expected<std::vector<std::string>, ActionError> ContainerActions::containerIDs(
    const std::vector<std::string>& ids) {
    if (ids.empty()) return std::unexpected(ActionError::noTargets());
    // One malformed id refuses the whole list and is named in the error; no id is dropped
    // silently.
    for (const auto& id : ids) {
        if (auto checked = containerID(id); !checked) return std::unexpected(checked.error());
    }
    return ids;
}

std::expected<std::vector<std::string>, ActionError> ContainerActions::imageIDs(const std::vector<std::string>& ids) {
    if (ids.empty()) return std::unexpected(ActionError::noTargets());
    for (const auto& id : ids) {
        // Only the digits after the prefix are checked, while the ids are returned as they were
        // given, prefix included.
        std::string_view digits = id;
        if (digits.starts_with(sha256Prefix)) digits.remove_prefix(sha256Prefix.size());
        if (!isHexID(digits)) return std::unexpected(ActionError::invalidID(id));
    }
    return ids;
}

std::expected<std::string, ActionError> ContainerActions::volumeName(const std::string& name) {
    // The empty test comes first because front needs at least one character. A letter or digit in
    // front also keeps a name such as -f from being read as an option.
    bool valid = !name.empty() && name.size() <= 255 && isAsciiAlnum(name.front());
    for (std::size_t i = 1; valid && i < name.size(); ++i) {
        const char c = name[i];
        valid = isAsciiAlnum(c) || c == '_' || c == '.' || c == '-';
    }
    if (!valid) return std::unexpected(ActionError::invalidVolumeName(name));
    return name;
}

std::expected<DockerCommand, ActionError> ContainerActions::command(const ContainerAction& action) const {
    // -H is an option of docker itself and has to stand before the subcommand. It fixes the engine
    // this command talks to.
    std::vector<std::string> arguments{"-H", "unix://" + socketPath_};
    const auto append = [&arguments](std::initializer_list<std::string_view> words) {
        for (const auto word : words) arguments.emplace_back(word);
    };
    // The visitor returns nothing, so a refused target is carried out through this variable, and
    // the half-built arguments are then discarded.
    std::optional<ActionError> failure;
    std::visit(
        [&](const auto& request) {
            using T = std::decay_t<decltype(request)>;
            if constexpr (std::is_same_v<T, ContainerAction::StopContainer>) {
                const auto id = containerID(request.id);
                if (!id) return void(failure = id.error());
                // kill sends the signal once and returns without waiting, and unlike docker stop
                // it does not follow with SIGKILL. That is why perform polls afterwards.
                append({"kill", "--signal=TERM"});
                arguments.push_back(*id);
            } else if constexpr (std::is_same_v<T, ContainerAction::RemoveStoppedContainers>) {
                const auto ids = containerIDs(request.ids);
                if (!ids) return void(failure = ids.error());
                // Without -f docker refuses to remove a running container, so one started again
                // since the listing stays.
                append({"rm"});
                arguments.insert(arguments.end(), ids->begin(), ids->end());
            } else if constexpr (std::is_same_v<T, ContainerAction::RemoveDanglingImages>) {
                const auto ids = imageIDs(request.ids);
                if (!ids) return void(failure = ids.error());
                append({"image", "rm"});
                arguments.insert(arguments.end(), ids->begin(), ids->end());
            } else if constexpr (std::is_same_v<T, ContainerAction::RemoveVolume>) {
                const auto name = volumeName(request.name);
                if (!name) return void(failure = name.error());
                append({"volume", "rm"});
                arguments.push_back(*name);
            } else {
                // This branch takes every alternative not named above, so a new action type needs
                // its own branch or it would prune the build cache. -f skips the confirmation
                // question.
                append({"builder", "prune", "-f"});
            }
        },
        action.value);
    if (failure) return std::unexpected(*failure);
    return DockerCommand{dockerPath_, std::move(arguments)};
}

std::expected<ActionReport, PerformError> ContainerActions::perform(const ContainerAction& action) const {
    auto command = this->command(action);
    if (!command) return std::unexpected(command.error());

    const auto before = macDisk_();

    // Untagged images were listed a while ago; one tagged since must not go.
    // Ask the engine again and pass on only the ids that are still untagged.
    std::optional<std::string> keptNote;
    // Without an engine this check is skipped and the ids go to the tool as given.
    if (const auto* images = std::get_if<ContainerAction::RemoveDanglingImages>(&action.value); images && engine_) {
        const auto danglingNow = engine_->danglingImageIDs();
        if (!danglingNow) {
            const auto after = macDisk_();
            // The report carries the command that was planned, although it was not run, with
            // succeeded false and the reason in the error text.
            return ActionReport{*command, false, {},
                                "The untagged images could not be read again, so none was removed: " +
                                    danglingNow.error().description(),
                                std::nullopt, before, after, std::nullopt};
        }
        std::vector<std::string> still;
        for (const auto& id : images->ids) {
            if (isStillDangling(id, *danglingNow)) still.push_back(id);
        }
        // still is a filtered copy of the ids, so equal sizes mean nothing was dropped and the
        // first command stands. With 3 ids and 2 still untagged, 1 is noted as kept and the
        // command is rebuilt for the other 2.
        if (still.size() != images->ids.size()) {
            keptNote = keptImagesNote(images->ids.size() - still.size(), images->ids.size());
            if (still.empty()) {
                // Nothing left to remove: the tool is not run, and the report says so.
                const auto after = macDisk_();
                return ActionReport{std::nullopt, false, {}, {}, std::nullopt, before, after, keptNote};
            }
            auto narrowed = this->command(ContainerAction::removeDanglingImages(std::move(still)));
            if (!narrowed) return std::unexpected(narrowed.error());
            // Replacing the command keeps the report in step with what is really run.
            command = std::move(narrowed);
        }
    }

    const auto result = runner_->run(command->executable, command->arguments, environment_);
    // Only a failed launch is an error here; a non-zero status from docker goes into the report as
    // succeeded false.
    if (!result) return std::unexpected(result.error());
    const bool succeeded = result->status == 0;

    std::optional<StopOutcome> outcome;
    // The outcome stays empty for other actions and for a failed kill, where there is no stop to
    // wait for.
    if (const auto* stop = std::get_if<ContainerAction::StopContainer>(&action.value); stop && succeeded) {
        outcome = waitUntilStopped(stop->id);
    }
    const auto after = macDisk_();

    std::optional<std::string> note;
    if (inVM_ && !action.isStopContainer() && succeeded) note = std::string(vmNote);
    // The note on kept images comes first and is given even when the tool failed; the VM note
    // needs a success.
    if (keptNote) note = note ? *keptNote + " " + *note : *keptNote;

    return ActionReport{*command,
                        succeeded,
                        Common::trimWhitespaceAndNewlines(result->output),
                        Common::trimWhitespaceAndNewlines(result->error),
                        outcome,
                        before,
                        after,
                        note};
}

StopOutcome ContainerActions::waitUntilStopped(const std::string& id) const {
    if (!engine_) return StopOutcome::unknown;
    for (std::size_t read = 1;; ++read) {
        const auto state = engine_->containerState(id);
        // A failed read and an answer without a state both end the wait at once, even if earlier
        // reads showed the container running.
        if (!state || !state->has_value()) return StopOutcome::unknown;
        if (**state != "running") return StopOutcome::stopped;
        // Tested after the state, so a container that ends just before the last read still counts
        // as stopped.
        if (read == maxPollReads) return StopOutcome::stillRunning;
        sleep_(pollInterval);
    }
}

} // namespace VardleCore
