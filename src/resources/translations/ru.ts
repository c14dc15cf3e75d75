<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru">
<context>
    <name>Kerrow</name>
    <message>
        <source>Waiting for %1</source>
        <translation>Ожидание %1</translation>
    </message>
    <message>
        <source>Another %1 instance is already running. Wait until it finishes, close it, or restart your system.</source>
        <translation>Другой экземпляр %1 уже запущен. Дождитесь его завершения, закройте его или перезагрузите систему.</translation>
    </message>
</context>
</TS>
