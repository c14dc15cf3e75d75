// Drives the example installer and its maintenance tool without anyone at the window.
// Values from the command line (Key=Value): TargetDir, and for the package manager
// SelectComponents / DeselectComponents (comma-separated names).
function Controller()
{
    // A message box nobody expects ends the run instead of waiting for an answer.
    installer.autoRejectMessageBoxes();
    installer.setMessageBoxAutomaticAnswer("OverwriteTargetDirectory", QMessageBox.Yes);
    installer.setMessageBoxAutomaticAnswer("stopProcessesForUpdates", QMessageBox.Ignore);
    installer.setMessageBoxAutomaticAnswer("cancelInstallation", QMessageBox.Yes);
}

Controller.prototype.IntroductionPageCallback = function()
{
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.TargetDirectoryPageCallback = function()
{
    var target = installer.value("TargetDir");
    if (target !== "")
        gui.currentPageWidget().TargetDirectoryLineEdit.setText(target);
    gui.clickButton(buttons.NextButton);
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
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.LicenseAgreementPageCallback = function()
{
    gui.currentPageWidget().AcceptLicenseRadioButton.checked = true;
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.StartMenuDirectoryPageCallback = function()
{
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.ReadyForInstallationPageCallback = function()
{
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.PerformInstallationPageCallback = function()
{
}

Controller.prototype.FinishedPageCallback = function()
{
    gui.clickButton(buttons.FinishButton);
}
