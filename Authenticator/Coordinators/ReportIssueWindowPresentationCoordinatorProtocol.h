#pragma once

namespace quarnel {

// Shows the report-an-issue window.
class ReportIssueWindowPresentationCoordinatorProtocol {
public:
    virtual ~ReportIssueWindowPresentationCoordinatorProtocol() = default;
    virtual void start() = 0;
};

}  // namespace quarnel
