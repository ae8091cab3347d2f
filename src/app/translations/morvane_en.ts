<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>BuildSettings</name>
    <message>
        <source>Morvane 数据库压缩修复工具：搜索 Access 数据库文件(*.mdb)，批量压缩修复，找回被浪费的磁盘空间。点击这里访问项目主页。</source>
        <translation>Morvane, the database compactor: finds Access database files (*.mdb), compacts and repairs them in bulk, and wins back wasted disk space. Click here to visit the project&apos;s home page.</translation>
    </message>
</context>
<context>
    <name>TMainForm</name>
    <message>
        <source>需要搜索的文件格式：</source>
        <translation>File mask:</translation>
    </message>
    <message>
        <source>文件大小超过(MB)：</source>
        <translation>Min. size (MB):</translation>
    </message>
    <message>
        <source>GO--&gt;开始搜索</source>
        <translation>GO--&gt; Search</translation>
    </message>
    <message>
        <source>准备压缩</source>
        <translation>Prepare</translation>
    </message>
    <message>
        <source>开始执行压缩</source>
        <translation>Compact all</translation>
    </message>
    <message>
        <source>搜索符合要求的数据文件：</source>
        <translation>Database files found:</translation>
    </message>
    <message>
        <source>修复结果：</source>
        <translation>Results:</translation>
    </message>
    <message>
        <source>执行压缩进度</source>
        <translation>Progress</translation>
    </message>
    <message>
        <source>执行步骤:选择格式与磁盘目录、大小,然后搜索,搜索完毕--&gt;准备压缩--&gt;执行压缩</source>
        <translation>Steps: pick mask, folder, size; Search --&gt; Prepare --&gt; Compact all</translation>
    </message>
    <message>
        <source>状态栏</source>
        <translation>Status bar</translation>
    </message>
    <message>
        <source>好象您还没开始搜索哦^_^</source>
        <translation>It seems you have not searched yet ^_^</translation>
    </message>
    <message>
        <source>压缩修复成功:</source>
        <translation>Compacted and repaired:</translation>
    </message>
    <message>
        <source>修复失败:</source>
        <translation>Repair failed:</translation>
    </message>
    <message numerus="yes">
        <source>搜索出:%n个文件</source>
        <translation>
            <numerusform>Found %n file</numerusform>
            <numerusform>Found %n files</numerusform>
        </translation>
    </message>
</context>
</TS>
