<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>Kerrow</name>
    <message>
        <source>Waiting for %1</source>
        <translation>Warten auf %1</translation>
    </message>
    <message>
        <source>Another %1 instance is already running. Wait until it finishes, close it, or restart your system.</source>
        <translation>Eine andere Instanz von %1 läuft bereits. Warten Sie, bis sie beendet ist, schließen Sie sie oder starten Sie das System neu.</translation>
    </message>
</context>
</TS>
