<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pl">
<context>
    <name>Kerrow</name>
    <message>
        <source>Waiting for %1</source>
        <translation>Oczekiwanie na %1</translation>
    </message>
    <message>
        <source>Another %1 instance is already running. Wait until it finishes, close it, or restart your system.</source>
        <translation>Inna instancja %1 jest już uruchomiona. Poczekaj, aż się zakończy, zamknij ją lub uruchom ponownie system.</translation>
    </message>
</context>
</TS>
