// The user's actions: stop and quit requests, their confirmation and the
// notices of their outcomes.

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

#include <QPointer>

#include "Common/ByteCountText.h"
#include "Common/Overloaded.h"
#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/App/WorkPools.h"
#include "VardleCore/Agents/SessionStop.h"

namespace QuorvelVardle {

namespace {

// Moves the work onto the pool that stop planning, container preparation, confirmed stops and
// container commands share. The waits that carry a time bound are handed that same pool through
// WorkPools::actions().
template <class Function>
auto runAction(Function work) {
    return WorkPools::runAction(std::move(work));
}

// The error must not be null, since rethrowing an empty exception_ptr is undefined. The callers
// here pass std::current_exception() from inside a catch block, where it is set.
std::string exceptionText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        // Something was thrown that does not derive from std::exception, so it carries no text to
        // read.
        return "unknownError";
    }
}

// A planning run in the background: a thrown error becomes its text.
AppModel::PlanResult planSafely(const std::function<std::expected<VardleCore::StopPlan, VardleCore::StopRefusal>()>& plan) {
    // The three ways out match the three alternatives of PlanResult: a plan, a refusal, or the
    // text of an exception. handlePlan later tells them apart by type, so a refusal is never mixed
    // up with a failure.
    try {
        auto result = plan();
        if (result) return std::move(*result);
        return result.error();
    } catch (...) {
        return exceptionText(std::current_exception());
    }
}

// The sender of one confirmed stop that the model may give up waiting for:
// once given up it sends nothing, so a stop whose checks end late never
// signals after the user was told that nothing was sent.
class AbandonableSender final : public VardleCore::SignalSender {
public:
    explicit AbandonableSender(std::shared_ptr<VardleCore::SignalSender> inner) : inner_(std::move(inner)) {}

    std::int32_t sendTerminate(const QuorvelProcess::ProcessIdentity& target) override {
        // The lock is held across the inner send as well, so abandon() either comes first and
        // blocks the send, or waits until the request has been handed on and sees sent_ set. There
        // is no moment in between where abandon() returns false and a signal still follows.
        std::lock_guard lock(mutex_);
        if (abandoned_) return ECANCELED;
        // Set before the inner call and whatever that call returns: it records that a request was
        // handed on, not that it succeeded.
        sent_ = true;
        return inner_->sendTerminate(target);
    }
    // Gives the stop up; true when its request had been sent already.
    bool abandon() {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        return sent_;
    }

private:
    std::mutex mutex_;
    const std::shared_ptr<VardleCore::SignalSender> inner_;
    bool abandoned_ = false;
    bool sent_ = false;
};

// The bundle folder that holds a program: the path up to the first ".app/",
// without that "/".
std::optional<std::string> bundlePath(const std::optional<std::string>& executablePath) {
    if (!executablePath) return std::nullopt;
    // For "/opt/Demo.app/Contents/MacOS/Demo" the match is at 9, so the first 13 characters,
    // "/opt/Demo.app", are returned. With nested bundles the outermost one wins. A path that
    // merely ends in ".app" has no match, because the slash is part of the search.
    const auto found = executablePath->find(".app/");
    if (found == std::string::npos) return std::nullopt;
    return executablePath->substr(0, found + 4);
}

// The outcome of a confirmed stop, made off the main thread.
using StopResult = std::variant<VardleCore::StopReport, VardleCore::StopRefusal, std::string>;

// The outcome of a confirmed container action.
using ContainerResult = std::variant<VardleCore::ActionReport, std::string>;

} // namespace

// ---- Requests ----

VardleCore::Stopper AppModel::stopper() const { return stopper(actionEnvironment_->signalSender()); }

// The sender is a parameter so that performStop can put an AbandonableSender in place of the
// environment's own. The rest is read from the model now, on the caller's side, so the finished
// Stopper can be copied into background work that does not touch the model.
VardleCore::Stopper AppModel::stopper(std::shared_ptr<VardleCore::SignalSender> sender) const {
    auto& environment = *actionEnvironment_;
    return VardleCore::Stopper(environment.portEnvironment(), std::move(sender), environment.classifier(),
                               environment.resolver(fullDiskAccess_), environment.uid(), environment.selfPID(),
                               environment.stopWaitSeconds(), environment.stopSleep());
}

void AppModel::requestStop(const VardleCore::PortRow& row) {
    // The subject is the key under which repeated requests are refused. Its prefix keeps rows,
    // sessions, processes, quits and containers apart, so one kind of request does not block
    // another even if the ids after the prefix are equal.
    startPlanning("row-" + row.id(), row.processName,
                  [stopper = stopper(), row] { return planSafely([&] { return stopper.plan(row); }); }, false);
}

void AppModel::requestStop(const VardleCore::AgentSession& session) {
    // A refused session is answered before any subject is taken, so there is nothing to give back
    // with requestEnded here.
    if (const auto refusal = VardleCore::SessionStop::refusal(session)) {
        setNotice(Notice::make("Managed by " + session.managedBy.value_or(std::string()), *refusal));
        return;
    }
    startPlanning(
        "session-" + session.root.identity.description(), toolText(session),
        [stopper = stopper(), session] {
            return planSafely([&] { return VardleCore::SessionStop::plan(session, stopper); });
        },
        true);
}

void AppModel::requestStop(const VardleCore::ProcessRef& process) {
    startPlanning(
        "process-" + process.identity.description(), process.name,
        [stopper = stopper(), process] {
            return planSafely([&] { return stopper.plan(process, std::nullopt, std::nullopt); });
        },
        false);
}

// Claims a subject, or returns false if a request for it is still under way. A caller that gets
// true must see to it that requestEnded is called for the same subject, or later requests for it
// would be ignored without a word.
bool AppModel::takeRequest(const std::string& subject) {
    // (Being planned or carried out.)
    const bool planned = std::find(planning_.begin(), planning_.end(), subject) != planning_.end();
    // The ids are compared because pendingSubject_ is not cleared when an action is cancelled or
    // replaced. A leftover entry then no longer matches pending_ and blocks nothing.
    const bool waiting = pending_ && pendingSubject_ && pendingSubject_->first == pending_->id() &&
                         pendingSubject_->second == subject;
    if (planned || waiting) return false;
    planning_.push_back(subject);
    return true;
}

// Gives the subject back. With setPending true the claim passes from planning_ to pendingSubject_,
// which takes the id from pending_, so the new action must have been set before this call.
void AppModel::requestEnded(const std::string& subject, bool setPending) {
    std::erase(planning_, subject);
    if (setPending && pending_) pendingSubject_ = {pending_->id(), subject};
}

// With a name the text speaks of "the stop of" that name, without one of "the command". The cast
// drops any fraction of a second from the bound.
std::string AppModel::timeoutText(const std::optional<std::string>& stopOf) {
    const std::string what = stopOf ? "the stop of " + *stopOf : std::string("the command");
    return "Could not prepare " + what + " within " + std::to_string(static_cast<int>(planBoundSeconds)) +
           " seconds. Try again.";
}

// Claims the subject, plans on the action pool and returns at once; the coroutine below picks up
// the result. A second request for a claimed subject is dropped silently, since the first one will
// still produce its sheet or notice.
void AppModel::startPlanning(std::string subject, std::string name, std::function<PlanResult()> plan, bool session) {
    if (!takeRequest(subject)) return;
    auto future = runAction(std::move(plan));
    // The lambda captures nothing and takes all it needs as parameters. Those are kept in the
    // coroutine frame, while captures would die with the temporary lambda at the end of this
    // statement, before the wait is over.
    [](QPointer<AppModel> self, QFuture<PlanResult> planning, std::unique_ptr<Pause> bound, std::string of,
       std::string shownName, bool forSession) -> QCoro::Task<> {
        auto waiting = awaitFutureWithin(std::move(planning), std::move(bound), planBoundSeconds, &WorkPools::actions());
        auto result = co_await waiting;
        // The model may have been destroyed during the wait; the QPointer is then null and no
        // member may be touched.
        if (!self) co_return;
        if (result.timedOut) {
            // The row is given back; the planning's late result is dropped.
            self->setNotice(Notice::make("Could not prepare the stop", timeoutText(shownName)));
            self->requestEnded(of, false);
            co_return;
        }
        // A future that ended in time but holds no value is turned into an error text, so it takes
        // the same path through handlePlan as a planning that threw.
        PlanResult outcome = result.value ? std::move(*result.value) : PlanResult(std::string("cancelled"));
        // Only a plan sets pending, and stands for the request while it is pending.
        const bool planned = self->handlePlan(std::move(outcome), forSession);
        self->requestEnded(of, planned);
    }(QPointer<AppModel>(this), std::move(future), environment_->makePause(), std::move(subject), std::move(name),
      session);
}

// Returns true only when a plan became the pending action. startPlanning passes this on to
// requestEnded, which then keeps the subject claimed; after a refusal or an error it is free again
// at once.
bool AppModel::handlePlan(PlanResult result, bool session) {
    // Plain assignments: the planning that ends last is the one shown, and
    // neither outcome clears the other field.
    return std::visit(Common::Overloaded{
                          [&](VardleCore::StopPlan& plan) {
                              setPending(PendingAction::stop(std::move(plan), session));
                              return true;
                          },
                          [&](const VardleCore::StopRefusal& refusal) {
                              setNotice(Notice::make("Vardle will not stop this", refusal.message()));
                              return false;
                          },
                          [&](std::string& error) {
                              setNotice(Notice::make("Could not prepare the stop", std::move(error)));
                              return false;
                          },
                      },
                      result);
}

void AppModel::requestQuit(const VardleCore::PortRow& row, const std::string& appName) {
    if (const auto bundle = bundlePath(row.executablePath)) {
        // A quit needs no background planning, so the claim, the pending action and the hand-over
        // happen within this one call. The claim still matters: it ignores a second quit of the
        // same bundle while the first waits for confirmation.
        const std::string subject = "quit-" + *bundle;
        if (!takeRequest(subject)) return;
        setPending(PendingAction::quitApp(appName, *bundle));
        requestEnded(subject, true);
    } else {
        setNotice(Notice::make("Cannot quit " + appName,
                               "Vardle could not find the application. Quit it from its own menu."));
    }
}

void AppModel::requestContainer(ContainerRequest request) {
    // Built before the request is moved into the background work below. The action is part of the
    // key, so two different actions on one runtime can be prepared side by side, while the same
    // one twice cannot.
    std::string subject = "container-" + request.runtime.id() + " " + request.action.description();
    if (!takeRequest(subject)) return;
    auto preparing = runAction([environment = actionEnvironment_, request = std::move(request)] {
        return prepareContainer(*environment, request);
    });
    [](QPointer<AppModel> self, QFuture<PendingAction> prepared, std::unique_ptr<Pause> bound,
       std::string of) -> QCoro::Task<> {
        auto waiting = awaitFutureWithin(std::move(prepared), std::move(bound), planBoundSeconds, &WorkPools::actions());
        auto action = co_await waiting;
        if (!self) co_return;
        if (action.timedOut) {
            self->setNotice(Notice::make("Could not prepare the command", timeoutText(std::nullopt)));
        } else if (action.value) {
            self->setPending(std::move(*action.value));
        }
        // Moving the action out above leaves the optional engaged, so has_value() still tells
        // whether an action was set. If there was neither a timeout nor a value, no notice is
        // shown and the subject is simply given back.
        self->requestEnded(of, action.value.has_value());
    }(QPointer<AppModel>(this), std::move(preparing), environment_->makePause(), std::move(subject));
}

PendingAction AppModel::prepareContainer(ActionEnvironment& environment, ContainerRequest request) {
    std::optional<std::string> tool = environment.dockerPath();
    // This text stands unless each step below succeeds: a tool, a socket path, the actions for the
    // runtime and a command for the request. The result is an action in every case, and
    // performContainer checks the tool and the socket path again before it runs anything.
    std::string text = PendingAction::toolNotFoundText;
    if (tool && request.runtime.socketPath) {
        if (const auto actions = environment.containerActions(*tool, request.runtime)) {
            if (const auto command = actions->command(request.action)) text = command->display();
        }
    }
    return PendingAction::container(std::move(request), std::move(tool), std::move(text));
}

// ---- Confirmation ----

void AppModel::confirm(const std::string& shownActionID) {
    // Only the action the user saw: a request that finished while the sheet
    // was up has replaced it, and its own sheet is shown next.
    if (!pending_ || pending_->id() != shownActionID) return;
    // What it is for stays taken until it has been carried out.
    std::string subject;
    // Must be read before pending_ is moved from and cleared, because the match depends on its id.
    // The subject stays empty if the pending action has none recorded.
    if (pendingSubject_ && pendingSubject_->first == pending_->id()) subject = pendingSubject_->second;
    // Pushed directly, since takeRequest would refuse a subject whose action is still pending.
    // Doing it before pending_ is cleared keeps the subject claimed without a gap; runConfirmation
    // gives it back.
    if (!subject.empty()) planning_.push_back(subject);
    PendingAction action = std::move(*pending_);
    setPending(std::nullopt);
    setIsWorking(true);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // Task object.
    runConfirmation(std::move(action), std::move(subject));
}

void AppModel::cancelPending(const std::string& shownActionID) {
    // A sheet that shows an action replaced in the meantime cannot cancel its successor, because
    // the ids differ.
    if (pending_ && pending_->id() == shownActionID) setPending(std::nullopt);
}

void AppModel::dismissNotice(const QUuid& shownNoticeID) {
    if (notice_ && notice_->id == shownNoticeID) setNotice(std::nullopt);
}

QCoro::Task<> AppModel::runConfirmation(PendingAction action, std::string subject) {
    const QPointer<AppModel> self(this);
    // The handlers may take references into the action because it is a parameter of this coroutine
    // and lives in its frame until the end. All of them return the same task type, as std::visit
    // requires.
    auto work = std::visit(Common::Overloaded{
                               [&](PendingAction::Stop& stop) { return performStop(std::move(stop.plan), stop.session); },
                               [&](const PendingAction::QuitApp& quit) { return performQuit(quit); },
                               [&](PendingAction::Container& container) {
                                   return performContainer(std::move(container));
                               },
                           },
                           action.value);
    co_await work;
    if (!self) co_return;
    // The state is read again before the subject is given back, so a repeated request for it is
    // still ignored while the model shows what was true before the action.
    co_await refresh();
    if (!self) co_return;
    // An empty subject matches no claim, so this does nothing for an action that had none.
    requestEnded(subject, false);
    // The first confirmation to end clears the mark.
    setIsWorking(false);
}

std::string AppModel::diskText(std::uint64_t bytes) {
    // Values above the largest signed 64-bit number, 9223372036854775807, are shown as that
    // number.
    const std::uint64_t shown = std::min<std::uint64_t>(bytes, std::numeric_limits<std::int64_t>::max());
    return Common::byteCountText(shown);
}

std::string AppModel::survivorParagraph(std::size_t count) {
    // A count of 1 gives "1 process is still running below it", a count of 3 gives "3 processes
    // are still running below it". The caller leaves the paragraph out when there are no
    // survivors.
    return std::to_string(count) + " process" + (count == 1 ? " is" : "es are") +
           " still running below it. Each can be stopped on its own.";
}

QCoro::Task<> AppModel::performStop(VardleCore::StopPlan plan, bool session) {
    const QPointer<AppModel> self(this);
    // Shared between the background stop, which sends through it, and this coroutine, which may
    // give it up. The shared ownership keeps it alive for whichever of the two ends last.
    const auto sender = std::make_shared<AbandonableSender>(actionEnvironment_->signalSender());
    // The check again, the wait for the process to end and the last reads.
    const double bound = planBoundSeconds + actionEnvironment_->stopWaitSeconds();
    // The plan is copied into the work, not moved, because the notices below still need its target
    // and label. Exceptions are caught inside, so they come back as text in the StopResult like
    // any other outcome.
    auto stopping = runAction([stopper = stopper(sender), plan, session]() -> StopResult {
        try {
            auto report = stopper.stop(plan, session);
            if (report) return std::move(*report);
            return report.error();
        } catch (...) {
            return exceptionText(std::current_exception());
        }
    });
    auto waiting = awaitFutureWithin(std::move(stopping), environment_->makePause(), bound, &WorkPools::actions());
    auto result = co_await waiting;
    if (!self) co_return;
    if (result.timedOut) {
        // Given up: from now on the stop sends nothing, whenever its checks end.
        const std::string seconds = std::to_string(static_cast<int>(bound));
        // Giving up and asking whether a request went out are one step under the sender's lock.
        // After false the answer cannot change: a later sendTerminate returns ECANCELED without
        // reaching the real sender, so the notice that nothing was sent stays true.
        if (sender->abandon()) {
            setNotice(Notice::make(plan.target.name, "The stop request was sent, but what became of " +
                                                         plan.target.name + " could not be checked within " +
                                                         seconds + " seconds."));
        } else {
            setNotice(Notice::make("Vardle did not send anything",
                                   "Could not check " + plan.label.value_or(plan.target.name) + " again within " +
                                       seconds + " seconds, so nothing was sent. Try again."));
        }
        co_return;
    }
    const StopResult outcome = result.value ? std::move(*result.value) : StopResult(std::string("cancelled"));
    setNotice(std::visit(Common::Overloaded{
                             [&](const VardleCore::StopReport& report) {
                                 std::string message = report.message();
                                 if (!report.survivors.empty()) {
                                     message += "\n\n" + survivorParagraph(report.survivors.size());
                                 }
                                 // The survivors go into the notice as well as into the text,
                                 // after an empty command text.
                                 return Notice::make(plan.target.name, std::move(message), std::nullopt,
                                                     report.survivors);
                             },
                             [](const VardleCore::StopRefusal& refusal) {
                                 return Notice::make("Vardle did not send anything", refusal.message());
                             },
                             [](const std::string& error) { return Notice::make("Could not stop", error); },
                         },
                         outcome));
}

QCoro::Task<> AppModel::performQuit(PendingAction::QuitApp quit) {
    // Runs directly on the calling thread, with no wait before the notice is set, so no check for
    // a destroyed model is needed here. A false result is reported as the app not running.
    if (actionEnvironment_->quitApplication(quit.bundlePath)) {
        setNotice(Notice::make("Asked " + quit.name + " to quit",
                               "This is one SIGTERM, the request the kill command sends by default. "
                               "The app may not ask to save first."));
    } else {
        setNotice(Notice::make(quit.name + " is not running", "Nothing was sent."));
    }
    // Nothing is awaited; this co_return is what makes the function a coroutine, so that it can
    // return the same task type as the other two handlers.
    co_return;
}

QCoro::Task<> AppModel::performContainer(PendingAction::Container container) {
    const QPointer<AppModel> self(this);
    // The tool found when the request was prepared: the one whose command
    // line the sheet showed.
    const ContainerRequest request = std::move(container.request);
    // A reference into the parameter, which stays in the coroutine frame. Moving the request out
    // above leaves this member untouched.
    const auto& tool = container.dockerPath;
    // A request prepared without a tool or a socket path still reaches confirmation, so it ends
    // here with a notice before any command is built.
    if (!tool || !request.runtime.socketPath) {
        setNotice(Notice::make("Docker command-line tool not found",
                               "Install it with your package manager (for example apt install docker.io) and try "
                               "again."));
        co_return;
    }
    auto actions = actionEnvironment_->containerActions(*tool, request.runtime);
    if (!actions) {
        setNotice(Notice::make("Could not run the command", actions.error().description()));
        co_return;
    }
    auto running = runAction([actions = std::move(*actions), action = request.action]() -> ContainerResult {
        try {
            auto report = actions.perform(action);
            if (report) return std::move(*report);
            return report.error().description();
        } catch (...) {
            return exceptionText(std::current_exception());
        }
    });
    // Unlike a stop, the command gets no time bound here: the coroutine waits until the future
    // ends, and the subject stays claimed for as long.
    auto result = co_await awaitFuture(std::move(running));
    if (!self) co_return;
    const ContainerResult outcome = result ? std::move(*result) : ContainerResult(std::string("cancelled"));
    // True for every report that came back, including one of a failed command, since that may have
    // changed the disk before it failed. Only an error text skips reading the sizes again.
    const bool ran = std::visit(Common::Overloaded{
                                    [&](const VardleCore::ActionReport& report) {
                                        setNotice(notice(report, request));
                                        return true;
                                    },
                                    [&](const std::string& error) {
                                        setNotice(Notice::make("Could not run the command", error));
                                        return false;
                                    },
                                },
                                outcome);
    // Read the disk usage of every running runtime again, past the reuse window.
    if (ran) co_await loadSizes(true);
}

Notice AppModel::notice(const VardleCore::ActionReport& report, const ContainerRequest& request) {
    // A clean-up that found nothing left to do ran no command: it neither
    // succeeded nor failed, and the disk cannot have changed, so the notice
    // says only why nothing ran.
    if (!report.command) {
        return Notice::make("Nothing was run", report.note.value_or("Nothing was left to do."));
    }
    // From here on the command is known to be set, and both the failure and the success notice
    // carry its text.
    const std::string commandText = report.command->display();
    if (!report.succeeded) {
        return Notice::make("The command failed", report.error.empty() ? "No details were given." : report.error,
                            commandText);
    }
    std::vector<std::string> paragraphs;
    // A stop outcome takes the place of the command's output: when both are present, the output is
    // not shown.
    if (report.stopOutcome) {
        switch (*report.stopOutcome) {
        case VardleCore::StopOutcome::stopped: paragraphs.emplace_back("Stopped."); break;
        case VardleCore::StopOutcome::stillRunning:
            paragraphs.emplace_back("Still running after 10 s. Vardle does not force it.");
            break;
        case VardleCore::StopOutcome::unknown: paragraphs.emplace_back("Asked it to stop."); break;
        }
    } else if (!report.output.empty()) {
        paragraphs.push_back(report.output);
    }
    // The disk line needs both readings and a note. With a note but only one reading, the note
    // alone is shown.
    if (report.macDiskBefore && report.macDiskAfter && report.note) {
        paragraphs.push_back("Disk image on this computer: " + diskText(*report.macDiskBefore) + " → " + diskText(*report.macDiskAfter));
    }
    if (report.note) paragraphs.push_back(*report.note);
    std::string message;
    // Joins the paragraphs with one blank line between them: "Stopped." and a note give two
    // paragraphs with nothing before the first or after the last. Without any paragraph the
    // message stays empty, and the notice has just its title and the command.
    for (const auto& paragraph : paragraphs) {
        if (!message.empty()) message += "\n\n";
        message += paragraph;
    }
    return Notice::make(request.title, std::move(message), commandText);
}

} // namespace QuorvelVardle
