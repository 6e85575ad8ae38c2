// qorv-host's exit statuses, as its help, README and manual page list them.
#ifndef QORV_HOST_EXIT_STATUS_H
#define QORV_HOST_EXIT_STATUS_H

constexpr int kExitSuccess = 0;
// The plugin cannot be loaded or opened, -C or the session file cannot be
// used, or the answers cannot be printed.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// With --exit-status: a request failed.
constexpr int kExitRequestFailed = 3;
// A Ctrl-C ended a run that is not interactive: qorv-host ends as SIGINT's
// default action does, which a shell shows as this status.
constexpr int kExitInterrupted = 130;

#endif  // QORV_HOST_EXIT_STATUS_H
