function Component()
{
}

Component.prototype.createOperations = function()
{
    component.createOperations();
    component.addOperation("Mkdir", "@TargetDir@/etc");
    component.addOperation("Copy", "@TargetDir@/share/example-tools/tools.conf",
                           "@TargetDir@/etc/tools.conf");
    component.addOperation("Execute", "/bin/sh", "-c",
                           "date -u > '@TargetDir@/etc/tools.stamp'",
                           "UNDOEXECUTE", "/bin/rm", "-f", "@TargetDir@/etc/tools.stamp");
    component.addOperation("CreateDesktopEntry", "pakwright-example-tools.desktop",
                           "Type=Application\nName=Pakwright example tools\n"
                           + "Exec=@TargetDir@/bin/example-tool\nTerminal=true");
    component.addOperation("CreateLink", "@TargetDir@/example-tool",
                           "@TargetDir@/bin/example-tool");
}
