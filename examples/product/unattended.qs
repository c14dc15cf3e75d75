// Drives the example installer and its maintenance tool without anyone at the window.
// Values from the command line (Key=Value): TargetDir; for the package manager
// SelectComponents / DeselectComponents (comma-separated names); Answers, more answers as
// "<box identifier>:<button name>" pairs separated by commas (a value
// ends at its second "="); CancelAfter, milliseconds after
// which the installation's Cancel button is clicked; CancelIn, a component name: Cancel is
// clicked once that component's first operation (its archive's extraction) has shown a line in
// the details, which needs --verbose to keep them open; Marker and Shots, a program started with
// "<Shots>/<page name>.png" on every page passed, whose click then waits a second.
function Controller()
{
    // A message box nobody expects ends the run instead of waiting for an answer.
    installer.autoRejectMessageBoxes();
    installer.setMessageBoxAutomaticAnswer("OverwriteTargetDirectory", QMessageBox.Yes);
    installer.setMessageBoxAutomaticAnswer("stopProcessesForUpdates", QMessageBox.Ignore);
    installer.setMessageBoxAutomaticAnswer("cancelInstallation", QMessageBox.Yes);
    // With --verbose the page keeps its details open and waits for Next at the end.
    installer.installationFinished.connect(function() {
        if (gui.currentPageWidget().objectName === "PerformInstallationPage"
                && gui.isButtonEnabled(buttons.NextButton)) {
            gui.clickButton(buttons.NextButton);
        }
    });
    // A failed fetch, or an update run that finds no updates, keeps the introduction page open
    // for someone to change the settings: unattended, Quit ends the run (exit code 3) and the
    // page's reason goes to the log.
    var failedPage = null;
    installer.statusChanged.connect(function() {
        var status = installer.status;
        if (failedPage !== null) {
            if (status === Pakwright.Canceled)
                print("Unattended run ends: " + gui.findChild(failedPage, "ErrorLabel").text);
            return;
        }
        var page = gui.currentPageWidget();
        if (page === null || page.objectName !== "IntroductionPage")
            return;
        // The package manager goes on with the local packages after a failed fetch.
        if (status === Pakwright.ForceUpdate
                || (status === Pakwright.Failure && !installer.isPackageManager())
                || (status === Pakwright.Success && installer.isUpdater()
                    && installer.components().length === 0)) {
            failedPage = page;
            gui.clickButton(buttons.CancelButton);
        }
    });
    var answers = installer.value("Answers").split(",");
    for (var i = 0; i < answers.length; ++i) {
        var pair = answers[i].split(":");
        if (pair.length === 2)
            installer.setMessageBoxAutomaticAnswer(pair[0], QMessageBox[pair[1]]);
    }
}

// Starts the marker program on the current page; false without one.
function picturePage()
{
    var marker = installer.value("Marker");
    if (marker === "")
        return false;
    var page = gui.currentPageWidget().objectName;
    return installer.executeDetached(marker, [installer.value("Shots") + "/" + page + ".png"]);
}

// Clicks the button, after the marker program had time to picture the page.
function leavePage(button)
{
    gui.clickButton(button, picturePage() ? 1000 : 0);
}

Controller.prototype.IntroductionPageCallback = function()
{
    leavePage(buttons.NextButton);
}

Controller.prototype.TargetDirectoryPageCallback = function()
{
    var target = installer.value("TargetDir");
    var page = gui.currentPageWidget();
    if (target !== "")
        page.TargetDirectoryLineEdit.setText(target);
    // A folder the page refuses would leave it waiting for another one.
    if (!gui.isButtonEnabled(buttons.NextButton)) {
        print("Unattended run ends: " + page.WarningLabel.text);
        gui.clickButton(buttons.CancelButton);
        return;
    }
    leavePage(buttons.NextButton);
}

Controller.prototype.ComponentSelectionPageCallback = function()
{
    var page = gui.currentPageWidget();
    var names = installer.value("SelectComponents").split(",");
    for (var i = 0; i < names.length; ++i) {
        if (names[i] !== "")
            page.selectComponent(names[i]);
    }
    names = installer.value("DeselectComponents").split(",");
    for (var j = 0; j < names.length; ++j) {
        if (names[j] !== "")
            page.deselectComponent(names[j]);
    }
    // Nothing to change, as when the package manager has only the local packages: the page
    // would wait for another choice.
    if (!gui.isButtonEnabled(buttons.NextButton)) {
        print("Unattended run ends: the selection changes nothing.");
        gui.clickButton(buttons.CancelButton);
        return;
    }
    leavePage(buttons.NextButton);
}

Controller.prototype.LicenseAgreementPageCallback = function()
{
    gui.currentPageWidget().AcceptLicenseRadioButton.checked = true;
    leavePage(buttons.NextButton);
}

Controller.prototype.StartMenuDirectoryPageCallback = function()
{
    leavePage(buttons.NextButton);
}

Controller.prototype.ReadyForInstallationPageCallback = function()
{
    leavePage(buttons.NextButton);
}

Controller.prototype.PerformInstallationPageCallback = function()
{
    picturePage();
    var delay = installer.value("CancelAfter");
    if (delay !== "")
        gui.clickButton(buttons.CancelButton, parseInt(delay));
    var name = installer.value("CancelIn");
    if (name !== "")
        cancelInComponent(name);
}

// Clicks Cancel when the details show a line after the one that starts the component.
function cancelInComponent(name)
{
    var details = gui.findChild(gui.currentPageWidget(), "DetailsBrowser");
    var start = qsTranslate("Pakwright::PackageManagerCorePrivate",
                            "\nInstalling component %1").arg(installer.componentByName(name)
                                                                  .displayName).trim();
    var clicked = false;
    details.textChanged.connect(function() {
        if (clicked)
            return;
        var lines = details.plainText.split("\n");
        var at = lines.lastIndexOf(start);
        if (at < 0 || !lines.slice(at + 1).some(function(line) { return line !== ""; }))
            return;
        clicked = true;
        gui.clickButton(buttons.CancelButton);
    });
}

Controller.prototype.FinishedPageCallback = function()
{
    // The maintenance tool's finished page offers Restart; its Cancel button finishes.
    if (installer.isUpdater() || installer.isPackageManager())
        leavePage(buttons.CancelButton);
    else
        leavePage(buttons.FinishButton);
}
