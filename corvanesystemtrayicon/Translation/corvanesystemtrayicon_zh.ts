<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QPlatformTheme</name>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>是(&amp;Y)</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>否(&amp;N)</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Corvane Cloud Render Client</source>
        <translation>柯梵.云渲染客户端</translation>
    </message>
</context>
<context>
    <name>CorvaneSystemTrayIcon</name>
    <message>
        <source>critical error</source>
        <translation>严重错误</translation>
    </message>
    <message>
        <source>create web rpc error</source>
        <translation>创建WEB.RPC错误</translation>
    </message>
</context>
<context>
    <name>CorvaneSystemTrayIconClass</name>
    <message>
        <source>CorvaneSystemTrayIcon</source>
        <translation>柯梵系统托盘</translation>
    </message>
</context>
</TS>
