/*
 * Sorts the defaults files of the given domains by whether they can be used, and collects the ones
 * that cannot. A readable file passes without a trace. An unreadable file is only logged and
 * listed, while a damaged one is first moved aside. The problems come back in the order of the
 * domains.
 */
#include "Authenticator/Manager/Storage/DefaultsFileCheck.h"

namespace quarnel {

namespace {

constexpr const char* kLogEventName = "User Defaults";

}  // namespace

std::vector<DefaultsFileProblem> checkDefaultsFiles(const std::vector<std::shared_ptr<platform::UserDefaults>>& domains,
                                                    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& log) {
    std::vector<DefaultsFileProblem> problems;
    for (const auto& domain : domains) {
        // An empty pointer stands for no domain and is skipped, so a caller may pass a list with
        // gaps.
        if (!domain) continue;
        switch (domain->fileState()) {
            case platform::UserDefaults::FileState::readable:
                break;
            case platform::UserDefaults::FileState::unreadable:
                VELK_LOG_ERROR(log, kLogEventName,
                               "The defaults file " + domain->filePath().string() +
                                   " cannot be read; it is left as it is, and its settings are not used until it can");
                problems.push_back({domain->filePath(), std::nullopt});
                break;
            case platform::UserDefaults::FileState::damaged:
                // The result has two layers: the outer one tells whether the move failed, the
                // inner one holds the new path. This declaration compiles without braces only
                // because its case comes last; a case added below it would need them.
                auto aside = domain->setAsideDamagedFile();
                if (aside && aside.value()) {
                    VELK_LOG_ERROR(log, kLogEventName,
                                   "The defaults file " + domain->filePath().string() +
                                       " is damaged; it was moved to " + aside.value()->string() +
                                       " and its settings start afresh");
                    problems.push_back({domain->filePath(), *aside.value()});
                } else if (!aside) {
                    VELK_LOG_ERROR(log, kLogEventName,
                                   "The defaults file " + domain->filePath().string() +
                                       " is damaged and cannot be moved aside: " + aside.error().description());
                    problems.push_back({domain->filePath(), std::nullopt});
                }
                break;
        }
    }
    return problems;
}

}  // namespace quarnel
