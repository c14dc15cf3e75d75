<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja">
<context>
    <name>Kerrow</name>
    <message>
        <source>Waiting for %1</source>
        <translation>%1 を待機しています</translation>
    </message>
    <message>
        <source>Another %1 instance is already running. Wait until it finishes, close it, or restart your system.</source>
        <translation>%1 の別のインスタンスが既に実行中です。終了するまで待つか、閉じるか、システムを再起動してください。</translation>
    </message>
</context>
</TS>
