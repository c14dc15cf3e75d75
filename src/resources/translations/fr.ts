<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>Kerrow</name>
    <message>
        <source>Waiting for %1</source>
        <translation>En attente de %1</translation>
    </message>
    <message>
        <source>Another %1 instance is already running. Wait until it finishes, close it, or restart your system.</source>
        <translation>Une autre instance de %1 est déjà en cours d'exécution. Attendez qu'elle se termine, fermez-la ou redémarrez votre système.</translation>
    </message>
</context>
</TS>
