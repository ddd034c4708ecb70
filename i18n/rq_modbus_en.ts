<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>FileResult</name>
    <message>
        <source>是文件夹，不是普通文件</source>
        <translation>a folder, not a regular file</translation>
    </message>
    <message>
        <source>是设备，不是普通文件</source>
        <translation>a device, not a regular file</translation>
    </message>
    <message>
        <source>是 FIFO（命名管道），不是普通文件</source>
        <translation>a FIFO (named pipe), not a regular file</translation>
    </message>
    <message>
        <source>是套接字，不是普通文件</source>
        <translation>a socket, not a regular file</translation>
    </message>
    <message>
        <source>不是普通文件</source>
        <translation>not a regular file</translation>
    </message>
    <message>
        <source>回读的内容与写入的不同</source>
        <translation>what was read back is not what was written</translation>
    </message>
    <message>
        <source>文件太大</source>
        <translation>the file is too large</translation>
    </message>
</context>
<context>
    <name>FindCommand</name>
    <message>
        <source>正在查找 %1：%2 种设置，约 %3 秒。</source>
        <translation>Searching %1: %2 settings, about %3 s.</translation>
    </message>
    <message>
        <source>站 %1，%2 bit/s，%3（以异常应答）</source>
        <translation>station %1, %2 bit/s, %3 (answers with an exception)</translation>
    </message>
    <message>
        <source>站 %1，%2 bit/s，%3</source>
        <translation>station %1, %2 bit/s, %3</translation>
    </message>
    <message>
        <source>串口 %1 打不开：%2</source>
        <translation>The port %1 cannot be opened: %2</translation>
    </message>
    <message>
        <source>%1 上没有控制器应答。</source>
        <translation>No controller answered on %1.</translation>
    </message>
    <message>
        <source>正在查找 %1：%2 个站号，约 %3 秒。</source>
        <translation>Searching %1: %2 stations, about %3 s.</translation>
    </message>
    <message>
        <source>没有应答；慢速查找：%1 个站号，每个最多等 %2 秒。</source>
        <translation>Nothing answered; a slow pass: %1 stations, up to %2 s each.</translation>
    </message>
    <message>
        <source>没有应答；慢速查找：%1 种设置，每个最多等 %2 秒。</source>
        <translation>Nothing answered; a slow pass: %1 settings, up to %2 s each.</translation>
    </message>
    <message>
        <source>站 %1（以异常应答）</source>
        <translation>station %1 (answers with an exception)</translation>
    </message>
    <message>
        <source>站 %1</source>
        <translation>station %1</translation>
    </message>
    <message>
        <source>串口不可用：%1 在查找时消失了。</source>
        <translation>port unavailable: %1 vanished during the search.</translation>
    </message>
    <message>
        <source>网关对 %1 次查询答以异常 %2（%3）：它后面没有设备应答。</source>
        <translation>The gateway answered %1 probes with exception %2 (%3): no device answers behind it.</translation>
    </message>
    <message>
        <source>查询的 %1 个站号都应答了，且应答相同：对方多半不理会站号（单元标识），是同一台设备在应答所有站号。</source>
        <translation>All %1 stations probed answered, and alike: the far end most likely ignores the station (unit identifier), one device answering for all.</translation>
    </message>
</context>
<context>
    <name>LineTexts</name>
    <message>
        <source>块 ?</source>
        <translation>block ?</translation>
    </message>
    <message>
        <source>块 %1（寄存器 %2–%3）</source>
        <translation>block %1 (registers %2–%3)</translation>
    </message>
    <message>
        <source>通讯未开启</source>
        <translation>communication is off</translation>
    </message>
    <message>
        <source>串口未打开</source>
        <translation>the port is not open</translation>
    </message>
    <message>
        <source>站号无效，应为 1–247</source>
        <translation>no valid station, 1–247</translation>
    </message>
    <message>
        <source>等待发送的写入过多</source>
        <translation>too many writes waiting</translation>
    </message>
    <message>
        <source>串口已关闭</source>
        <translation>the port was closed</translation>
    </message>
    <message>
        <source>长度 %1 字节，读应答为 %2 字节</source>
        <translation>%1 bytes long, a read answer is %2</translation>
    </message>
    <message>
        <source>CRC 应为 %1，收到 %2</source>
        <translation>CRC should be %1, received %2</translation>
    </message>
    <message>
        <source>异常应答：功能码 %1，异常 %2（%3）</source>
        <translation>exception reply: function %1, exception %2 (%3)</translation>
    </message>
    <message>
        <source>站 %1 的应答，不是所问的站</source>
        <translation>answer of station %1, not the station asked</translation>
    </message>
    <message>
        <source>功能码 %1，不是 03</source>
        <translation>function %1, not 03</translation>
    </message>
    <message>
        <source>字节数不是 40</source>
        <translation>byte count is not 40</translation>
    </message>
    <message>
        <source>不是写请求的回显</source>
        <translation>not the echo of the write</translation>
    </message>
    <message>
        <source>非法功能</source>
        <translation>illegal function</translation>
    </message>
    <message>
        <source>非法数据地址</source>
        <translation>illegal data address</translation>
    </message>
    <message>
        <source>非法数据值</source>
        <translation>illegal data value</translation>
    </message>
    <message>
        <source>从站设备故障</source>
        <translation>server device failure</translation>
    </message>
    <message>
        <source>已确认，处理中</source>
        <translation>acknowledged, in progress</translation>
    </message>
    <message>
        <source>从站设备忙</source>
        <translation>server device busy</translation>
    </message>
    <message>
        <source>存储奇偶校验错误</source>
        <translation>memory parity error</translation>
    </message>
    <message>
        <source>网关路径不可用</source>
        <translation>gateway path unavailable</translation>
    </message>
    <message>
        <source>网关目标设备无响应</source>
        <translation>gateway target device failed to respond</translation>
    </message>
    <message>
        <source>未知异常</source>
        <translation>unknown exception</translation>
    </message>
    <message>
        <source>%1（寄存器 %2）= %3</source>
        <translation>%1 (register %2) = %3</translation>
    </message>
    <message>
        <source>读请求：站 %1，%2</source>
        <translation>read request: station %1, %2</translation>
    </message>
    <message>
        <source>%1；未发送：串口未打开</source>
        <translation>%1; not sent: the port is not open</translation>
    </message>
    <message>
        <source>写请求：站 %1，%2</source>
        <translation>write request: station %1, %2</translation>
    </message>
    <message>
        <source>块 %1 的应答，校验正确，已解码</source>
        <translation>answer to block %1, checked, decoded</translation>
    </message>
    <message>
        <source>校验失败：%1</source>
        <translation>check failed: %1</translation>
    </message>
    <message>
        <source>写回显：%1，已写入</source>
        <translation>write echo: %1, written</translation>
    </message>
    <message>
        <source>写被拒绝：%1；%2</source>
        <translation>write refused: %1; %2</translation>
    </message>
    <message>
        <source>等待写回显时收到：%1</source>
        <translation>while waiting for the echo: %1</translation>
    </message>
    <message>
        <source>无应答：块 %1 的读请求在一个周期内没有应答</source>
        <translation>no answer: the read of block %1 was not answered within a tick</translation>
    </message>
    <message>
        <source>应答淹没在噪声中：块 %1 的读请求后线路一直没有静下来，重新请求</source>
        <translation>answer lost in noise: the line never fell silent after the read of block %1; asked again</translation>
    </message>
    <message>
        <source>应答超时：块 %1 的读请求 %2 s 内没有应答</source>
        <translation>timed out: the read of block %1 got no answer in %2 s</translation>
    </message>
    <message>
        <source>写无回显，不再等待：%1</source>
        <translation>no echo for the write, given up: %1</translation>
    </message>
    <message>
        <source>迟到的应答（请求后 %1 ms），已丢弃：块 %2 的读请求已超时</source>
        <translation>late answer (%1 ms after the request), dropped: the read of block %2 had timed out</translation>
    </message>
    <message>
        <source>没有未完成的请求时收到的字节，已丢弃</source>
        <translation>bytes with no request outstanding, dropped</translation>
    </message>
    <message>
        <source>写请求未发送：%1；%2</source>
        <translation>write not sent: %1; %2</translation>
    </message>
    <message>
        <source>读请求未发送：%1</source>
        <translation>read not sent: %1</translation>
    </message>
    <message>
        <source>窗口线程繁忙，丢弃了 %1 块共 %2 字节</source>
        <translation>window thread busy: %1 chunks, %2 bytes dropped</translation>
    </message>
    <message>
        <source>%1 = %2</source>
        <translation>%1 = %2</translation>
    </message>
    <message>
        <source>（输入值超出范围，已限制为 %1）</source>
        <translation> (typed value out of range, limited to %1)</translation>
    </message>
    <message>
        <source>已写入：%1%2</source>
        <translation>Written: %1%2</translation>
    </message>
    <message>
        <source>被拒绝：%1，异常 %2（%3）</source>
        <translation>Refused: %1, exception %2 (%3)</translation>
    </message>
    <message>
        <source>无应答：%1 没有回显</source>
        <translation>No answer: no echo for %1</translation>
    </message>
    <message>
        <source>未发送：%1（串口未打开）</source>
        <translation>Not sent: %1 (the port is not open)</translation>
    </message>
    <message>
        <source>未发送：%1（%2）</source>
        <translation>Not sent: %1 (%2)</translation>
    </message>
    <message>
        <source>事务号应为 %1，收到 %2</source>
        <translation>transaction id should be %1, received %2</translation>
    </message>
    <message>
        <source>协议号 %1，不是 0</source>
        <translation>protocol id %1, not 0</translation>
    </message>
    <message>
        <source>MBAP 长度字段为 %1，其后有 %2 字节（应当相等，且在 %3–%4 之间）</source>
        <translation>MBAP length field %1 with %2 bytes after it (they should be equal, from %3 to %4)</translation>
    </message>
    <message>
        <source>MBAP 头不完整（%1 字节）</source>
        <translation>MBAP header cut short (%1 bytes)</translation>
    </message>
    <message>
        <source>MBAP 事务号 %1，长度 %2，单元 %3</source>
        <translation>MBAP transaction %1, length %2, unit %3</translation>
    </message>
    <message>
        <source>回显的是寄存器 %1 = %2，不是所写的值</source>
        <translation>the echo is register %1 = %2, not the value written</translation>
    </message>
    <message>
        <source>回显与所写的不同：%1；%2</source>
        <translation>echo differs from the write: %1; %2</translation>
    </message>
    <message>
        <source>未按所写写入：%1，控制器回显寄存器 %2 = %3</source>
        <translation>not written as asked: %1, the controller echoed register %2 = %3</translation>
    </message>
    <message>
        <source>等待线路的时间过长</source>
        <translation>it waited too long for the line</translation>
    </message>
</context>
<context>
    <name>OpenFailure</name>
    <message>
        <source>%1 已打开。</source>
        <translation>%1 is open.</translation>
    </message>
    <message>
        <source>串口已在 %1 上打开。</source>
        <translation>The port is already open on %1.</translation>
    </message>
    <message>
        <source>没有给出端口名。</source>
        <translation>No port name given.</translation>
    </message>
    <message>
        <source>%1：没有这个端口。</source>
        <translation>%1: no such port.</translation>
    </message>
    <message>
        <source>%1 不是串口设备。</source>
        <translation>%1 is not a serial device.</translation>
    </message>
    <message>
        <source>%1 正被另一个程序使用。</source>
        <translation>%1 is in use by another program.</translation>
    </message>
    <message>
        <source>没有权限打开 %1：用户必须属于拥有该设备的用户组（例如 %2）。</source>
        <translation>No permission to open %1: the user must be in the group that owns the device (e.g. %2).</translation>
    </message>
    <message>
        <source>没有权限打开 %1：用户必须属于拥有该设备的用户组（%2）。</source>
        <translation>No permission to open %1: the user must be in the group that owns the device (%2).</translation>
    </message>
    <message>
        <source>无法打开 %1。</source>
        <translation>Could not open %1.</translation>
    </message>
    <message>
        <source>无法打开 %1：%2。</source>
        <translation>Could not open %1: %2.</translation>
    </message>
    <message>
        <source>%1：主机名无法解析。</source>
        <translation>%1: the host name does not resolve.</translation>
    </message>
    <message>
        <source>%1：连接被拒绝，那里没有服务在监听。</source>
        <translation>%1: connection refused, nothing listens there.</translation>
    </message>
    <message>
        <source>%1：%2 秒内没有连上（主机不可达，或者没有应答）。</source>
        <translation>%1: no connection within %2 s (the host is unreachable or does not answer).</translation>
    </message>
    <message>
        <source>%1：无法连接（%2）。</source>
        <translation>%1: cannot connect (%2).</translation>
    </message>
    <message>
        <source>%1：%2 秒内没有解析出主机名（域名服务器没有应答）。</source>
        <translation>%1: the host name did not resolve within %2 s (the name server did not answer).</translation>
    </message>
</context>
<context>
    <name>ParameterFileTexts</name>
    <message>
        <source>文件大于 %1 KB，不是参数文件</source>
        <translation>larger than %1 KB: not a parameter file</translation>
    </message>
    <message>
        <source>不是文本（含控制字符或非 UTF-8 字节），可能是二进制文件</source>
        <translation>not text (control or non-UTF-8 bytes): a binary file?</translation>
    </message>
    <message>
        <source>文件中没有内容，不是参数文件</source>
        <translation>nothing in the file: not a parameter file</translation>
    </message>
    <message>
        <source>应为格式行“format: %1”，不是参数文件</source>
        <translation>expected the format line "format: %1": not a parameter file</translation>
    </message>
    <message>
        <source>未知的格式版本“%1”，本程序读取格式 %2</source>
        <translation>unknown format version "%1"; this program reads format %2</translation>
    </message>
    <message>
        <source>未知的文件头“%1”</source>
        <translation>unknown header "%1"</translation>
    </message>
    <message>
        <source>文件头“%1”重复（第 %2 行已有）</source>
        <translation>header "%1" again (first on line %2)</translation>
    </message>
    <message>
        <source>无法识别：应为“项目 寄存器 数值”</source>
        <translation>not "item register word"</translation>
    </message>
    <message>
        <source>未知的项目“%1”</source>
        <translation>unknown item "%1"</translation>
    </message>
    <message>
        <source>%1 的寄存器是 %2，文件中写的是“%3”</source>
        <translation>%1 is register %2, not "%3"</translation>
    </message>
    <message>
        <source>%1 的数值“%2”不是数字</source>
        <translation>%1: "%2" is not a number</translation>
    </message>
    <message>
        <source>%1 的数值“%2”超出 16 位（0 到 65535，即 0x0000 到 0xFFFF）</source>
        <translation>%1: "%2" is out of 16 bits (0 to 65535, 0x0000 to 0xFFFF)</translation>
    </message>
    <message>
        <source>%1 只保存低字节，数值“%2”超出 0 到 255</source>
        <translation>%1 keeps only its low byte: "%2" is out of 0 to 255</translation>
    </message>
    <message>
        <source>%1 重复（第 %2 行已有）</source>
        <translation>%1 again (first on line %2)</translation>
    </message>
    <message>
        <source>“end”之后还有内容</source>
        <translation>text after the "end" line</translation>
    </message>
    <message>
        <source>文件在此结束，没有“end”行：文件不完整</source>
        <translation>the file ends here without its "end" line: it is cut short</translation>
    </message>
    <message>
        <source>缺少这些项目：%1</source>
        <translation>items missing: %1</translation>
    </message>
    <message>
        <source>第 %1 行：%2</source>
        <translation>line %1: %2</translation>
    </message>
</context>
<context>
    <name>ParameterSetCommand</name>
    <message>
        <source>通讯未开启</source>
        <translation>communication is off</translation>
    </message>
    <message>
        <source>串口处于关闭状态</source>
        <translation>the port is closed</translation>
    </message>
    <message>
        <source>站号不在 1 到 247 之间</source>
        <translation>the station is not 1 to 247</translation>
    </message>
    <message>
        <source>等待发送的写入过多</source>
        <translation>too many writes waiting</translation>
    </message>
    <message>
        <source>串口已关闭</source>
        <translation>the port was closed</translation>
    </message>
    <message>
        <source>未发送</source>
        <translation>not sent</translation>
    </message>
    <message>
        <source>%1 秒内没有回显</source>
        <translation>no echo within %1 s</translation>
    </message>
    <message>
        <source>未发送：%1</source>
        <translation>not sent: %1</translation>
    </message>
    <message>
        <source>已发出，无回显：未知</source>
        <translation>sent, no echo: unknown</translation>
    </message>
    <message>
        <source>已发出，无回显；回读：与文件一致</source>
        <translation>sent, no echo; read back: holds the file's value</translation>
    </message>
    <message>
        <source>已发出，无回显；回读：与文件不同</source>
        <translation>sent, no echo; read back: does not hold the file's value</translation>
    </message>
    <message>
        <source>回读：无应答；控制器的值未知</source>
        <translation>read-back: no answer; the controller's values are unknown</translation>
    </message>
    <message>
        <source>无</source>
        <translation>none</translation>
    </message>
    <message>
        <source>串口 %1，站 %2。</source>
        <translation>Port %1, station %2.</translation>
    </message>
    <message>
        <source>串口打不开：%1</source>
        <translation>cannot open the port: %1</translation>
    </message>
    <message>
        <source>正在读取一个完整的轮询周期...</source>
        <translation>Reading one full poll cycle...</translation>
    </message>
    <message>
        <source>全部回读：读取一个完整的轮询周期...</source>
        <translation>Reading everything back: one full poll cycle...</translation>
    </message>
    <message>
        <source>文件 %1：格式 %2，%3 由 %4 保存，站 %5，串口 %6；DP %7。</source>
        <translation>File %1: format %2, saved %3 by %4, station %5, port %6; DP %7.</translation>
    </message>
    <message>
        <source>  项目   寄存器  文件值              控制器值</source>
        <translation>  item    reg  file                controller</translation>
    </message>
    <message>
        <source>%2 个可恢复项中有 %1 项与文件不同。</source>
        <translation>%1 of %2 restorable items differ from the file.</translation>
    </message>
    <message>
        <source>读取一个完整的轮询周期用时 %1 秒。</source>
        <translation>Read one full poll cycle in %1 s.</translation>
    </message>
    <message>
        <source>按以下顺序写入 %1 项：%2。</source>
        <translation>Writing %1 items in this order: %2.</translation>
    </message>
    <message>
        <source>写入控制器吗？[y/N]</source>
        <translation>Write them to the controller? [y/N]</translation>
    </message>
    <message>
        <source>已写入，已回显</source>
        <translation>written, echoed</translation>
    </message>
    <message>
        <source>%1（已等待 %2 秒）</source>
        <translation>%1 (waited %2 s)</translation>
    </message>
    <message>
        <source>  %1/%2  %3（寄存器 %4）= %5：%6</source>
        <translation>  %1/%2  %3 (register %4) = %5: %6</translation>
    </message>
    <message>
        <source>%1：%2；未写入任何项</source>
        <translation>%1: %2; nothing written</translation>
    </message>
    <message>
        <source>%1：未保存：%2；该文件名下的内容未改动</source>
        <translation>%1: not saved: %2; nothing under that name was changed</translation>
    </message>
    <message>
        <source>%1：无法读取：%2</source>
        <translation>%1: cannot be read: %2</translation>
    </message>
    <message>
        <source>无法轮询：%1</source>
        <translation>cannot poll: %1</translation>
    </message>
    <message>
        <source>%1 秒内没有应答</source>
        <translation>no answer within %1 s</translation>
    </message>
    <message>
        <source>%1 秒内没有读到完整轮询周期的应答</source>
        <translation>no answer to all of a poll cycle within %1 s</translation>
    </message>
    <message>
        <source>，在恢复后回读时</source>
        <translation>, reading back after the restore</translation>
    </message>
    <message>
        <source>恢复停在 %1（寄存器 %2）：%3；已写入：%4；%5未写入：%6%7</source>
        <translation>restore stopped at %1 (register %2): %3; written: %4; %5not written: %6%7</translation>
    </message>
    <message>
        <source>%1：%2；</source>
        <translation>%1: %2; </translation>
    </message>
    <message>
        <source>；%1</source>
        <translation>; %1</translation>
    </message>
    <message>
        <source>核对失败：%1 回读与文件不同</source>
        <translation>verification failed: %1 read back different from the file</translation>
    </message>
    <message>
        <source>%1 项与文件不同：%2</source>
        <translation>%1 items differ from the file: %2</translation>
    </message>
    <message>
        <source>恢复未确认（--yes 不询问直接写入）：未写入任何项</source>
        <translation>restore not confirmed (--yes writes without asking): nothing written</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>cancelled</translation>
    </message>
    <message>
        <source>已将 %1 个寄存器保存到 %2（DP %3）；回读文件：一致。</source>
        <translation>Saved %1 registers to %2 (DP %3); read the file back: the same.</translation>
    </message>
    <message>
        <source>无需写入。</source>
        <translation>Nothing to write.</translation>
    </message>
    <message>
        <source>回读：无应答；控制器的值未知。</source>
        <translation>Read-back: no answer; the controller's values are unknown.</translation>
    </message>
    <message>
        <source>已写入并回显：%1。</source>
        <translation>Written and echoed: %1.</translation>
    </message>
    <message>
        <source>已核对：%1 项与文件一致。</source>
        <translation>Verified: %1 items hold the file's values.</translation>
    </message>
    <message>
        <source>不同：%1。</source>
        <translation>Different: %1.</translation>
    </message>
    <message>
        <source>停在：%1。</source>
        <translation>Stopped at: %1.</translation>
    </message>
    <message>
        <source>停在：%1：%2。</source>
        <translation>Stopped at: %1: %2.</translation>
    </message>
    <message>
        <source>未写入：%1。</source>
        <translation>Not written: %1.</translation>
    </message>
    <message>
        <source>回读用时 %1 秒：写入的每一项都已核对。</source>
        <translation>Read back in %1 s: every item written was verified.</translation>
    </message>
    <message>
        <source>被拒绝，Modbus 异常 %1（%2）</source>
        <translation>refused with Modbus exception %1 (%2)</translation>
    </message>
    <message>
        <source>回显与所写的不同：控制器回显寄存器 %1 = %2</source>
        <translation>the echo differs from what was written: the controller echoed register %1 = %2</translation>
    </message>
    <message>
        <source>：%1</source>
        <translation>: %1</translation>
    </message>
    <message>
        <source>等待线路的时间过长</source>
        <translation>it waited too long for the line</translation>
    </message>
</context>
<context>
    <name>PortText</name>
    <message>
        <source>“%1”没有主机名</source>
        <translation>"%1" names no host</translation>
    </message>
    <message>
        <source>“%1”没有端口号</source>
        <translation>"%1" names no port</translation>
    </message>
    <message>
        <source>“%1”的端口号不在 %2–%3 之内</source>
        <translation>the port of "%1" is not from %2 to %3</translation>
    </message>
    <message>
        <source>“%1”既不是串口，也不是网络地址</source>
        <translation>"%1" is neither a serial port nor a network address</translation>
    </message>
    <message>
        <source>“%1”不是网络地址</source>
        <translation>"%1" is no network address</translation>
    </message>
    <message>
        <source>Modbus TCP 地址的形式为 tcp://主机[:端口]，端口 %1–%2，不写时为 %3</source>
        <translation>a Modbus TCP address has the form tcp://HOST[:PORT], the port from %1 to %2, %3 when left out</translation>
    </message>
    <message>
        <source>RTU over TCP 地址的形式为 rtu+tcp://主机:端口，端口 %1–%2</source>
        <translation>an RTU over TCP address has the form rtu+tcp://HOST:PORT, the port from %1 to %2</translation>
    </message>
    <message>
        <source>网络地址的形式为 tcp://主机[:端口]（Modbus TCP）或 rtu+tcp://主机:端口（RTU over TCP）</source>
        <translation>a network address has the form tcp://HOST[:PORT] (Modbus TCP) or rtu+tcp://HOST:PORT (RTU over TCP)</translation>
    </message>
    <message>
        <source>%1：%2。</source>
        <translation>%1: %2.</translation>
    </message>
    <message>
        <source>串口：COM1、ttyUSB0、/dev/…
Modbus TCP：tcp://主机[:端口]（端口默认 %1）
RTU over TCP：rtu+tcp://主机:端口</source>
        <translation>Serial port: COM1, ttyUSB0, /dev/…
Modbus TCP: tcp://HOST[:PORT] (port %1 by default)
RTU over TCP: rtu+tcp://HOST:PORT</translation>
    </message>
</context>
<context>
    <name>SettingsStore</name>
    <message>
        <source>设置文件 %1 已损坏，使用默认设置。</source>
        <translation>The settings file %1 is broken; using the defaults.</translation>
    </message>
    <message>
        <source>设置文件 %1 中有无效的值，已改用默认值。</source>
        <translation>The settings file %1 holds values that are no good; their defaults are used.</translation>
    </message>
    <message>
        <source>无法读取设置文件 %1（%2），使用默认设置。</source>
        <translation>The settings file %1 cannot be read (%2); the defaults are used.</translation>
    </message>
</context>
<context>
    <name>TrendSampler</name>
    <message>
        <source>错误消除</source>
        <translation>error cleared</translation>
    </message>
    <message>
        <source>错误 %1</source>
        <translation>error %1</translation>
    </message>
    <message>
        <source>%1 亮</source>
        <translation>%1 on</translation>
    </message>
    <message>
        <source>%1 灭</source>
        <translation>%1 off</translation>
    </message>
</context>
<context>
    <name>panel::tools::FinderWindow</name>
    <message>
        <source>查找控制器</source>
        <translation>Find Controllers</translation>
    </message>
    <message>
        <source>快速查找（站号 1–16）</source>
        <translation>Quick search (stations 1–16)</translation>
    </message>
    <message>
        <source>完整查找（站号 1–247）</source>
        <translation>Full search (stations 1–247)</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>使用所选设置</source>
        <translation>Use selected settings</translation>
    </message>
    <message>
        <source>站号</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>位元</source>
        <translation>Framing</translation>
    </message>
    <message>
        <source>应答</source>
        <translation>Answer</translation>
    </message>
    <message>
        <source>正在查找 %1……约需 %2 秒，查找时暂停通讯</source>
        <translation>Searching %1... about %2 s; communication pauses meanwhile</translation>
    </message>
    <message>
        <source>正在取消……</source>
        <translation>Cancelling...</translation>
    </message>
    <message>
        <source>已试 %1 / %2，剩余约 %3 秒</source>
        <translation>Tried %1 / %2, about %3 s left</translation>
    </message>
    <message>
        <source>异常应答（设备在，拒绝了读请求）</source>
        <translation>exception reply (the device is there, it refused the read)</translation>
    </message>
    <message>
        <source>应答正确</source>
        <translation>good answer</translation>
    </message>
    <message>
        <source>无法打开串口：%1</source>
        <translation>Could not open the port: %1</translation>
    </message>
    <message>
        <source>已取消，找到 %1 个控制器</source>
        <translation>Cancelled; %1 controllers found</translation>
    </message>
    <message>
        <source>查找完毕，找到 %1 个控制器</source>
        <translation>Search done; %1 controllers found</translation>
    </message>
    <message>
        <source>没有找到，慢速查找中（每个最多等 %1 秒）：已试 %2 / %3，最多还需 %4 秒</source>
        <translation>None found; searching slowly (up to %1 s each): %2 / %3 tried, at most %4 s left</translation>
    </message>
    <message>
        <source>串口不可用：%1 在查找时消失了，找到 %2 个控制器</source>
        <translation>port unavailable: %1 vanished during the search; %2 controllers found</translation>
    </message>
    <message>
        <source>网关对 %1 次查询答以异常 %2（%3）：它后面没有设备应答</source>
        <translation>the gateway answered %1 probes with exception %2 (%3): no device answers behind it</translation>
    </message>
    <message>
        <source>每个站号都应答且应答相同：对方多半不理会站号，是同一台设备在应答</source>
        <translation>every station answered, and alike: the far end most likely ignores the station, one device answering for all</translation>
    </message>
</context>
<context>
    <name>panel::tools::LineMonitorWindow</name>
    <message>
        <source>通讯监视器</source>
        <translation>Line Monitor</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>计数清零</source>
        <translation>Reset counters</translation>
    </message>
    <message>
        <source>保存为文本...</source>
        <translation>Save as text...</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>列表 %1 行（最多 %2 行），已移出 %3 行</source>
        <translation>List: %1 lines (at most %2), %3 left it</translation>
    </message>
    <message>
        <source>保存通讯记录</source>
        <translation>Save the line record</translation>
    </message>
    <message>
        <source>文本文件 (*.txt)</source>
        <translation>Text files (*.txt)</translation>
    </message>
    <message>
        <source>无法写入文件</source>
        <translation>Could not write the file</translation>
    </message>
    <message>
        <source>写请求 %1　回显 %2　回显不同 %3　回显超时 %4　异常应答 %5　未发送 %6　迟到 %7　无请求时收到 %8　丢弃 %9 块 / %10 字节
</source>
        <translation>Writes %1  echoes %2  echoes differing %3  echo timeouts %4  exception replies %5  not sent %6  late %7  unasked %8  dropped %9 chunks / %10 bytes
</translation>
    </message>
    <message>
        <source>读请求 %1　应答 %2　校验失败 %3（长度 %4，CRC %5，他站 %6，帧头 %7，噪声 %8）　无应答的周期 %9　应答超时 %10　重连 %11
</source>
        <translation>Reads %1  answers %2  failed checks %3 (length %4, CRC %5, other station %6, header %7, noise %8)  ticks without answer %9  timeouts %10  reconnects %11
</translation>
    </message>
    <message>
        <source>响应时间 ms：p50 %1　p95 %2　p99 %3　最大 %4　（网络连接：应答按帧长切分，不含静默）
</source>
        <translation>Response time ms: p50 %1  p95 %2  p99 %3  max %4  (network line: answers are cut at their frame length, no silence in them)
</translation>
    </message>
    <message>
        <source>响应时间 ms：p50 %1　p95 %2　p99 %3　最大 %4　（去掉 100 ms 静默：%5 / %6 / %7 / %8）
</source>
        <translation>Response time ms: p50 %1  p95 %2  p99 %3  max %4  (without the 100 ms of silence: %5 / %6 / %7 / %8)
</translation>
    </message>
</context>
<context>
    <name>panel::tools::MonitorLineModel</name>
    <message>
        <source>%1（%2 字节）</source>
        <translation>%1 (%2 bytes)</translation>
    </message>
    <message>
        <source>%1 字节</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>间隔 ms</source>
        <translation>Gap ms</translation>
    </message>
    <message>
        <source>方向</source>
        <translation>Dir</translation>
    </message>
    <message>
        <source>字节</source>
        <translation>Bytes</translation>
    </message>
    <message>
        <source>说明</source>
        <translation>Meaning</translation>
    </message>
</context>
<context>
    <name>panel::tools::ParameterSetTask</name>
    <message>
        <source>参数备份、比较或恢复正在进行，结束后再查找</source>
        <translation>A parameter set is being read or written; search when it is done</translation>
    </message>
    <message>
        <source>连接已断开（%1）</source>
        <translation>the connection was lost (%1)</translation>
    </message>
    <message>
        <source>串口设备已消失（%1）</source>
        <translation>the port's device vanished (%1)</translation>
    </message>
    <message>
        <source>收到的应答未通过校验：%1</source>
        <translation>answers came that failed the check: %1</translation>
    </message>
</context>
<context>
    <name>panel::tools::ParameterSetsWindow</name>
    <message>
        <source>参数备份与恢复</source>
        <translation>Parameter backup and restore</translation>
    </message>
    <message>
        <source>参数备份</source>
        <translation>Parameter backup</translation>
    </message>
    <message>
        <source>参数文件 (*.txt)</source>
        <translation>Parameter files (*.txt)</translation>
    </message>
    <message>
        <source>打开参数文件</source>
        <translation>Open a parameter file</translation>
    </message>
    <message>
        <source>参数文件 (*.txt);;所有文件 (*)</source>
        <translation>Parameter files (*.txt);;All files (*)</translation>
    </message>
    <message>
        <source>备份到文件...</source>
        <translation>Back up to a file...</translation>
    </message>
    <message>
        <source>打开文件比较...</source>
        <translation>Open a file to compare...</translation>
    </message>
    <message>
        <source>恢复到控制器</source>
        <translation>Restore to the controller</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>文件：无</source>
        <translation>File: none</translation>
    </message>
    <message>
        <source>备份：读取一个完整的轮询周期后存入文件。比较与恢复：打开文件。</source>
        <translation>Backup: reads one full poll cycle, then saves it to a file. Compare and restore: open a file.</translation>
    </message>
    <message>
        <source>项目</source>
        <translation>Item</translation>
    </message>
    <message>
        <source>寄存器</source>
        <translation>Register</translation>
    </message>
    <message>
        <source>文件值</source>
        <translation>File value</translation>
    </message>
    <message>
        <source>控制器值</source>
        <translation>Controller value</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>备份到：%1</source>
        <translation>Backed up to: %1</translation>
    </message>
    <message>
        <source>文件：%1</source>
        <translation>File: %1</translation>
    </message>
    <message>
        <source>已读取</source>
        <translation>read</translation>
    </message>
    <message>
        <source>读数或动作，不恢复</source>
        <translation>a reading or an action, not restored</translation>
    </message>
    <message>
        <source>相同</source>
        <translation>same</translation>
    </message>
    <message>
        <source>不同</source>
        <translation>differs</translation>
    </message>
    <message>
        <source>已写入，待回读</source>
        <translation>written, to be read back</translation>
    </message>
    <message>
        <source>恢复停在此项：%1</source>
        <translation>the restore stopped here: %1</translation>
    </message>
    <message>
        <source>未写入</source>
        <translation>not written</translation>
    </message>
    <message>
        <source>已核对</source>
        <translation>verified</translation>
    </message>
    <message>
        <source>回读与文件不同</source>
        <translation>read back, not the file's value</translation>
    </message>
    <message>
        <source>正在读取一个完整的轮询周期...</source>
        <translation>Reading one full poll cycle...</translation>
    </message>
    <message>
        <source>等待确认...</source>
        <translation>Waiting for the answer...</translation>
    </message>
    <message>
        <source>正在逐项写入，每项等待回显...</source>
        <translation>Writing item by item, each after its echo...</translation>
    </message>
    <message>
        <source>正在回读一个完整的轮询周期...</source>
        <translation>Reading one full poll cycle back...</translation>
    </message>
    <message>
        <source>将按以下顺序写入 %1 项到控制器：
%2

每项等待回显；缺少回显或异常应答时停止。是否写入？</source>
        <translation>%1 items will be written to the controller in this order:
%2

Each waits for its echo; a missing echo or an exception reply stops the restore. Write them?</translation>
    </message>
    <message>
        <source>已备份 %1 个寄存器（DP %2），文件已回读核对。</source>
        <translation>Backed up %1 registers (DP %2); the file was read back and checked.</translation>
    </message>
    <message>
        <source>控制器与文件一致：所有可恢复项相同。</source>
        <translation>The controller matches the file: every restorable item is the same.</translation>
    </message>
    <message>
        <source>控制器与文件一致，无需写入。</source>
        <translation>The controller matches the file; nothing to write.</translation>
    </message>
    <message>
        <source>恢复完成：写入 %1 项，回读核对全部一致。</source>
        <translation>Restore done: %1 items written, all verified on reading back.</translation>
    </message>
    <message>
        <source>%1
%2
未写入任何项。</source>
        <translation>%1
%2
Nothing was written.</translation>
    </message>
    <message>
        <source>串口未打开：请先打开串口并勾选“通讯”。</source>
        <translation>The port is not open: open the port and tick "Poll" first.</translation>
    </message>
    <message>
        <source>通讯未开启：请先勾选“通讯”。</source>
        <translation>Communication is off: tick "Poll" first.</translation>
    </message>
    <message>
        <source>站号无效，应为 1–247。</source>
        <translation>No valid station: 1–247.</translation>
    </message>
    <message>
        <source>无应答：%1 秒内控制器没有应答。</source>
        <translation>No answer: the controller did not answer within %1 s.</translation>
    </message>
    <message>
        <source>无应答：%1 秒内没有读到完整的轮询周期。</source>
        <translation>No answer: no full poll cycle was read within %1 s.</translation>
    </message>
    <message>
        <source>恢复已停止：%1。已写入：%2；未写入：%3。</source>
        <translation>The restore stopped: %1. Written: %2; not written: %3.</translation>
    </message>
    <message>
        <source>无</source>
        <translation>none</translation>
    </message>
    <message>
        <source>核对失败：%1 回读与文件不同。</source>
        <translation>Verification failed: %1 read back differently from the file.</translation>
    </message>
    <message>
        <source>%1 项不同：%2</source>
        <translation>%1 items differ: %2</translation>
    </message>
    <message>
        <source>未确认，未写入任何项。</source>
        <translation>Not confirmed; nothing was written.</translation>
    </message>
    <message>
        <source>已取消：已写入 %1 项，其余未写入。</source>
        <translation>Cancelled: %1 items written, the rest not.</translation>
    </message>
    <message>
        <source>已取消，未写入任何项。</source>
        <translation>Cancelled; nothing was written.</translation>
    </message>
    <message>
        <source>文件：%1（%2 保存，站 %3，%4，DP %5）</source>
        <translation>File: %1 (saved %2, station %3, %4, DP %5)</translation>
    </message>
    <message>
        <source>%1
未保存：%2。该文件名下原有的内容未改动。</source>
        <translation>%1
Not saved: %2. Whatever was under that name is unchanged.</translation>
    </message>
    <message>
        <source>%1
无法读取：%2</source>
        <translation>%1
Cannot be read: %2</translation>
    </message>
    <message>
        <source>恢复停在此项：已发出，无回显：未知</source>
        <translation>the restore stopped here: sent, no echo: unknown</translation>
    </message>
    <message>
        <source>恢复停在此项：已发出，无回显；回读：与文件一致</source>
        <translation>the restore stopped here: sent, no echo; read back: holds the file's value</translation>
    </message>
    <message>
        <source>恢复停在此项：已发出，无回显；回读：与文件不同</source>
        <translation>the restore stopped here: sent, no echo; read back: does not hold the file's value</translation>
    </message>
    <message>
        <source>%1 已发出，没有回显：是否写入未知。</source>
        <translation>%1: sent, no echo: unknown.</translation>
    </message>
    <message>
        <source>%1 已发出，没有回显；回读：与文件一致。</source>
        <translation>%1: sent, no echo; read back: holds the file's value.</translation>
    </message>
    <message>
        <source>%1 已发出，没有回显；回读：与文件不同。</source>
        <translation>%1: sent, no echo; read back: does not hold the file's value.</translation>
    </message>
    <message>
        <source>回读：无应答；控制器的值未知。</source>
        <translation>Read-back: no answer; the controller's values are unknown.</translation>
    </message>
</context>
<context>
    <name>panel::tools::TrendRecorder</name>
    <message>
        <source>文件已有不同的列，未追加记录</source>
        <translation>The file has other columns; nothing was appended</translation>
    </message>
    <message>
        <source>无法写入记录文件</source>
        <translation>Could not write the recording file</translation>
    </message>
    <message>
        <source>无法打开记录文件</source>
        <translation>Could not open the recording file</translation>
    </message>
    <message>
        <source>趋势与记录</source>
        <translation>Trend and Recording</translation>
    </message>
    <message>
        <source>记录已停止：无法写入记录文件</source>
        <translation>Recording stopped: the recording file cannot be written</translation>
    </message>
    <message>
        <source>%1
已写入 %2 行；文件保留到最后一整行。</source>
        <translation>%1
%2 rows written; the file is kept up to its last whole row.</translation>
    </message>
</context>
<context>
    <name>panel::tools::TrendWindow</name>
    <message>
        <source>趋势与记录</source>
        <translation>Trend and Recording</translation>
    </message>
    <message>
        <source>添加曲线</source>
        <translation>Add series</translation>
    </message>
    <message>
        <source>移除曲线</source>
        <translation>Remove series</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>跟随</source>
        <translation>Follow</translation>
    </message>
    <message>
        <source>导出图片...</source>
        <translation>Export picture...</translation>
    </message>
    <message>
        <source>开始记录...</source>
        <translation>Start recording...</translation>
    </message>
    <message>
        <source>停止记录</source>
        <translation>Stop recording</translation>
    </message>
    <message>
        <source>时间范围</source>
        <translation>Span</translation>
    </message>
    <message>
        <source>导出趋势图</source>
        <translation>Export the trend</translation>
    </message>
    <message>
        <source>PNG 图片 (*.png)</source>
        <translation>PNG pictures (*.png)</translation>
    </message>
    <message>
        <source>无法写入图片文件</source>
        <translation>Could not write the picture file</translation>
    </message>
    <message>
        <source>记录到 CSV 文件</source>
        <translation>Record to a CSV file</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>记录中：%1（%2 行%3）　列：%4</source>
        <translation>Recording: %1 (%2 rows%3)  columns: %4</translation>
    </message>
    <message>
        <source>，追加到已有文件</source>
        <translation>, appended to the file</translation>
    </message>
    <message>
        <source>未在记录</source>
        <translation>Not recording</translation>
    </message>
    <message>
        <source>，已去掉不完整的末行</source>
        <translation>, its cut last line removed</translation>
    </message>
    <message>
        <source>　%1 %2</source>
        <translation>   %1 %2</translation>
    </message>
    <message>
        <source>10 分钟</source>
        <translation>10 minutes</translation>
    </message>
    <message>
        <source>1 小时</source>
        <translation>1 hour</translation>
    </message>
    <message>
        <source>8 小时</source>
        <translation>8 hours</translation>
    </message>
    <message>
        <source>24 小时</source>
        <translation>24 hours</translation>
    </message>
</context>
<context>
    <name>panel::ui::MainWindow</name>
    <message>
        <source>串口已断开：%1 不见了，正在等待它重新出现……</source>
        <translation>Port disconnected: %1 is gone; waiting for it to come back...</translation>
    </message>
    <message>
        <source>串口已重新连接：%1</source>
        <translation>Port connected again: %1</translation>
    </message>
    <message>
        <source>打开串口</source>
        <translation>Open port</translation>
    </message>
    <message>
        <source>关闭串口</source>
        <translation>Close port</translation>
    </message>
    <message>
        <source>打开串口错误</source>
        <translation>Could not open the port</translation>
    </message>
    <message>
        <source>溫控表控制界面  </source>
        <translation>Temperature Controller Panel  </translation>
    </message>
    <message>
        <source>通讯</source>
        <translation>Poll</translation>
    </message>
    <message>
        <source>地址:   </source>
        <translation>Addr:   </translation>
    </message>
    <message>
        <source>端口: </source>
        <translation>Port: </translation>
    </message>
    <message>
        <source>波特率:   </source>
        <translation>Baud:   </translation>
    </message>
    <message>
        <source>位元: </source>
        <translation>Frame: </translation>
    </message>
    <message>
        <source>信號提示燈:</source>
        <translation>Signal lamps:</translation>
    </message>
    <message>
        <source>程控提示燈:</source>
        <translation>Program lamps:</translation>
    </message>
    <message>
        <source>第一段:</source>
        <translation>Step 1:</translation>
    </message>
    <message>
        <source>第二段:</source>
        <translation>Step 2:</translation>
    </message>
    <message>
        <source>第三段:</source>
        <translation>Step 3:</translation>
    </message>
    <message>
        <source>第四段:</source>
        <translation>Step 4:</translation>
    </message>
    <message>
        <source>第五段:</source>
        <translation>Step 5:</translation>
    </message>
    <message>
        <source>第一層菜單:</source>
        <translation>Menu 1:</translation>
    </message>
    <message>
        <source>第二層菜單:</source>
        <translation>Menu 2:</translation>
    </message>
    <message>
        <source>第三層菜單:</source>
        <translation>Menu 3:</translation>
    </message>
    <message>
        <source>第四層菜單:</source>
        <translation>Menu 4:</translation>
    </message>
    <message>
        <source>工具(&amp;T)</source>
        <translation>&amp;Tools</translation>
    </message>
    <message>
        <source>通讯监视器(&amp;M)...</source>
        <translation>Line &amp;monitor...</translation>
    </message>
    <message>
        <source>趋势与记录(&amp;R)...</source>
        <translation>T&amp;rend and recording...</translation>
    </message>
    <message>
        <source>查找控制器(&amp;F)...</source>
        <translation>&amp;Find controllers...</translation>
    </message>
    <message>
        <source>设置(&amp;S)</source>
        <translation>&amp;Settings</translation>
    </message>
    <message>
        <source>启动时打开串口并开始通讯(&amp;O)</source>
        <translation>&amp;Open the port and poll at start</translation>
    </message>
    <message>
        <source>正在查找控制器，通讯暂停</source>
        <translation>Searching for controllers; communication paused</translation>
    </message>
    <message>
        <source>查找结束，通讯继续</source>
        <translation>Search done; communication goes on</translation>
    </message>
    <message>
        <source>查找结束，但串口无法再次打开</source>
        <translation>Search done, but the port could not be opened again</translation>
    </message>
    <message>
        <source>查找结束</source>
        <translation>Search done</translation>
    </message>
    <message>
        <source>站号无效：应为 1 到 247。站号无效时不发送任何请求，以免广播给总线上的所有控制器。</source>
        <translation>No valid station: 1 to 247. Nothing is sent while the station is not valid, so nothing is broadcast to every controller on the bus.</translation>
    </message>
    <message>
        <source>无法保存设置到 %1</source>
        <translation>Could not save the settings to %1</translation>
    </message>
    <message>
        <source>语言 / Language</source>
        <translation>Language / 语言</translation>
    </message>
    <message>
        <source>语言将在下次启动时切换 / The language changes when the panel starts again</source>
        <translation>The language changes when the panel starts again / 语言将在下次启动时切换</translation>
    </message>
    <message>
        <source>参数备份(&amp;B)...</source>
        <translation>Parameter &amp;backup...</translation>
    </message>
    <message>
        <source>参数比较与恢复(&amp;C)...</source>
        <translation>Parameter &amp;compare and restore...</translation>
    </message>
    <message>
        <source>连接已断开：%1，每 %2 秒重新连接一次……</source>
        <translation>Connection lost: %1; connecting again every %2 s...</translation>
    </message>
    <message>
        <source>已重新连接：%1</source>
        <translation>Connected again: %1</translation>
    </message>
    <message>
        <source>COM1、tcp://主机</source>
        <translation>COM1, tcp://host</translation>
    </message>
</context>
</TS>
