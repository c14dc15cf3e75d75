<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it">
<context>
    <name>Kerrow</name>
    <message>
        <source>Waiting for %1</source>
        <translation>In attesa di %1</translation>
    </message>
    <message>
        <source>Another %1 instance is already running. Wait until it finishes, close it, or restart your system.</source>
        <translation>Un'altra istanza di %1 è già in esecuzione. Attendere che termini, chiuderla o riavviare il sistema.</translation>
    </message>
</context>
</TS>
