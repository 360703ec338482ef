#pragma once
// The standard error report as the user sees it: a message box titled
// "Zuvanto Configurator" over the active window.

// Makes the message box the error report's standard presenter.
void installErrorDialog();
