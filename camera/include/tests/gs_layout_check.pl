#!/usr/bin/perl
# Independent check of the GlobalSetting layout. The offsets below are our own
# list, written from the record's tables; this script shares nothing with the
# C++ headers. It
#   1. has gs_image_tool write an image with a distinct value in every field
#      and reads it back with unpack at these offsets (and finds every other
#      byte zero);
#   2. packs such an image itself and has gs_image_tool check it through the
#      C++ structs.
# The value of a field at offset o (the same rule as gs_image_tool):
#   u8/i8 ((o*7+3) & 0x7f) | 0x80; u16/i16 o ^ 0x5a5a;
#   u32/i32/ip (o << 16) | ((o ^ 0xbeef) & 0xffff); u64 (o << 40) | (o << 8) | 0x77;
#   f32 o + 0.25; text "t" . o, NUL-padded.
# The two privacy-mask layouts share bytes: layout 4 (FCB) and 5 (ZKR) are
# checked one image at a time.
#
# usage: gs_layout_check.pl GS_IMAGE_TOOL WORK_DIR
use strict;
use warnings;

my ($tool, $dir) = @ARGV;
die "usage: $0 GS_IMAGE_TOOL WORK_DIR\n" unless defined $dir && -x $tool;
mkdir $dir unless -d $dir;

my $SIZE = 19208;
my %WIDTH = (u8 => 1, i8 => 1, u16 => 2, i16 => 2, u32 => 4, i32 => 4, ip => 4, u64 => 8, f32 => 4);
my %FMT = (u8 => 'C', i8 => 'C', u16 => 'v', i16 => 'v', u32 => 'V', i32 => 'V', ip => 'V', u64 => 'Q<', f32 => 'f<');

my @fields;    # [section, name, offset, type, width, layout]
my $section = '';
sub f {
    my ($name, $off, $type, $width, $layout) = @_;
    $width //= $WIDTH{$type};
    push @fields, [$section, $name, $off, $type, $width, $layout // 0];
}
sub words {    # a run of 32-bit words
    my ($type, $from, $to, $prefix) = @_;
    for (my $o = $from; $o <= $to; $o += 4) { f("$prefix$o", $o, $type) }
}

$section = 'HeadSetting';
f('net_name', 4, 'text', 32);

$section = 'ImageSetting';    # 59 slots; 56, 112, 152 and 160 are not used
words('i32', 36, 52, 'image+');
words('i32', 60, 88, 'image+');
f('usertitlestr', 92, 'text', 20);
words('i32', 116, 148, 'image+');
f('blc_level', 156, 'i32');
words('i32', 164, 200, 'image+');
f('af_interval', 204, 'u16');
f('af_active', 206, 'u16');
words('i32', 208, 268, 'image+');

$section = 'LiveViewSetting';
f('df_en', 272, 'u32');
f('source', 276, 'u32');
f('stream', 280, 'u32');
f('viewsize', 284, 'text', 16);
words('u32', 300, 336, 'liveview+');

for my $n (0 .. 3) {
    $section = "StreamRecord $n";
    my $b = 340 + $n * 1128;
    for my $rel (0, 4, 8, 12, 16, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 88) { f("stream+$rel", $b + $rel, 'u32') }
    f('t_content', $b + 68, 'text', 20);
    my $roi = $b + 92;    # RoiBlock
    for my $rel (0, 4, 8, 12, 16, 20) { f("roi+$rel", $roi + $rel, 'i32') }
    f('roi_move', $roi + 24, 'text', 12);
    for my $g (0 .. 9) {
        for my $p (0 .. 4) {
            for my $k (0 .. 4) { f("preset $g/$p/$k", $roi + 36 + $g * 100 + $p * 20 + $k * 4, 'i32') }
        }
    }
}

$section = 'AudioSetting';
f('en', 4852, 'u32');
f('codec', 4856, 'u32');
f('sr', 4860, 'u32');
f('in_gain step', 4868, 'i32');
f('out_gain step', 4872, 'i32');
f('in_gain dB', 4876, 'f32');
f('out_gain dB', 4880, 'f32');
f('in_mute', 4884, 'u32');
f('out_mute', 4888, 'u32');
f('twoway_en', 4892, 'u32');

$section = 'NetworkSetting';
f('interface name', 4896, 'text', 32);    # kept by web and the device service
f('rtsp_port', 4928, 'u32');
f('https mode', 4932, 'u32');             # kept by web and the device service
f('crtuser_en', 4936, 'u32');
f('crtuploadfile', 4940, 'text', 32);
f('crtuploadtm', 4972, 'text', 32);
f('http_port', 5004, 'u32');
f('https_port', 5008, 'u32');
f('net_limit', 5012, 'u32');
f('net_dhcp', 5016, 'u32');
f('net_ip', 5020, 'ip');
f('net_mask', 5024, 'ip');
f('broadcast', 5028, 'ip');
f('net_gateway', 5032, 'ip');
f('dns_dhcp', 5036, 'u32');
f('dns_domain', 5040, 'text', 128);
f('net_dns', 5168, 'ip');
f('net_dns2', 5172, 'ip');
f('Name_FromDHCP', 5176, 'u32');
f('net_hostname', 5180, 'text', 128);
f('net_ipv6', 5312, 'u32');

$section = 'RtpSetting';
f('rtp_start_port', 5364, 'u32');
f('rtp_end_port', 5368, 'u32');
for my $i (0 .. 3) {
    f("mcast enable $i", 5372 + 4 * $i, 'u32');
    f("mcast ip $i", 5388 + 16 * $i, 'text', 16);
    f("mcast port $i", 5452 + 4 * $i, 'u32');
    f("mcast ttl $i", 5468 + 4 * $i, 'u32');
    f("mcast always $i", 5484 + 4 * $i, 'u32');
}

$section = 'UpnpSetting';
f('net_upnp', 5500, 'u32');
f('friendly_name', 5504, 'text', 32);

$section = 'ZeroconfSetting';
f('zeroconf_enable', 5536, 'u32');
for my $i (0 .. 3) { f("zeroconf_ip $i", 5544 + 4 * $i, 'u32') }

$section = 'QosSetting';
f('dscp_stream', 5560, 'i8');
f('dscp_event', 5561, 'i8');

for my $n (0 .. 3) {
    $section = "VmdSetting $n";
    my $b = 11344 + $n * 548;
    f('stream index', $b, 'u16');    # kept by web
    f('md_enable', $b + 2, 'u16');
    for my $r (0 .. 3) {
        my $e = $b + 4 + $r * 136;
        f("rgn $r id", $e, 'u16');
        f("rgn $r enable", $e + 2, 'u16');
        f("rgn $r name", $e + 4, 'text', 100);
        f("rgn $r type", $e + 104, 'u32');
        f("rgn $r rgntype", $e + 108, 'u32');
        for my $k (0 .. 7) { f("rgn $r rect $k", $e + 112 + 2 * $k, 'u16') }
        f("rgn $r time", $e + 128, 'u16');
        f("rgn $r thre", $e + 130, 'u16');
        f("rgn $r sen", $e + 132, 'u16');
    }
}

$section = 'AeAwbSetting';
words('i32', 13576, 13672, 'aeawb+');
f('ae_spot_y', 13676, 'u16');
f('ae_spot_x', 13678, 'u16');

$section = 'DayNightSetting';
words('i32', 13680, 13708, 'daynight+');

$section = 'AlarmSetting';
f('alarm_in_1_enable', 13712, 'u32');
f('alarm_in_1 event map', 13716, 'u32');
f('alarm_in_1_type', 13728, 'u32');
f('alarm_in_1_time', 13732, 'u32');
f('alarm_in_2_enable', 13736, 'u32');
f('alarm_in_2 event map', 13740, 'u32');
f('alarm_in_2_type', 13752, 'u32');
f('alarm_in_2_time', 13756, 'u32');
f('alarm_out_enable', 13760, 'i16');
f('alarm_out_type', 13762, 'i16');
f('relay mode', 13764, 'u16');
f('relay delay', 13768, 'u32');
f('relay state', 13772, 'u16');
f('trigger1_enable', 13776, 'u32');
f('trigger1 event map', 13780, 'u32');
f('trigger1_time', 13784, 'u32');

$section = 'PtzSerialSetting';
f('ptz1_enable', 13788, 'u32');
f('line present', 13792, 'u8');
f('ptz1_protocol', 13793, 'i8');
f('ptz1_device', 13796, 'u32');
f('rs485_use', 13800, 'text', 12);
f('rs485_rate', 13812, 'u32');
f('rs485_data', 13816, 'i8');
f('rs485_stop', 13817, 'i8');
f('rs485_parity', 13818, 'i8');
f('preset_out_enable', 13820, 'u32');
f('preset_out_home', 13824, 'u8');

$section = 'EventActionSetting';
f('audio_alert_enable', 13852, 'u32');
for my $i (0 .. 2) {
    my $c = 13856 + 100 * $i;
    f("clip $i format", $c + 8, 'u32');
    f("clip $i word 12", $c + 12, 'u32');
    f("clip $i channels", $c + 24, 'u32');
    f("clip $i bitrate", $c + 28, 'u32');
    f("clip $i time", $c + 32, 'u32');
    f("clip $i size", $c + 36, 'u32');
    f("clip $i file", $c + 40, 'text', 60);
}

$section = 'SmtpSetting';
f('smtp_enable', 14156, 'u32');
f('smtp_use_server', 14160, 'u32');
f('smtp_server', 14164, 'text', 64);
f('smtp_server_port', 14228, 'u16');
f('smtp_sender', 14230, 'text', 64);
f('smtp_user', 14294, 'text', 64);
f('smtp_pass', 14358, 'text', 18);
f('smtp_auth_type', 14376, 'u32');
for my $i (0 .. 7) { f("smtp_receiver_list" . ($i + 1), 14380 + 64 * $i, 'text', 64) }
f('smtp_auth_enable', 14892, 'u32');
f('smtp_interval', 14896, 'u32');
f('smtp_limit', 14900, 'u32');

$section = 'FtpSetting';
f('ftp_enable', 15032, 'u32');
f('ftp_server', 15036, 'text', 128);
f('ftp_port', 15164, 'u32');
f('ftp_path', 15168, 'text', 256);
f('ftp_user', 15424, 'text', 128);
f('ftp_pass', 15552, 'text', 128);
f('ftp_mode', 15680, 'u32');
f('ftp_anonymous', 15684, 'u16');
words('u32', 15688, 15708, 'jpg+');
f('jpg_base_name', 15716, 'text', 32);
f('jpg_suffix_name', 15748, 'u32');

$section = 'RecordSetting';
f('record_enable', 15752, 'u8');
f('storage full', 15753, 'u8');
f('record audio', 15754, 'u8');
f('storage state', 15760, 'u32');
f('record_overwrite', 15764, 'u32');
f('record_pre_time', 15776, 'u32');
f('record_post_time', 15780, 'u32');
f('stream kind', 15784, 'u32');
f('continuous', 15788, 'u32');
f('record_device_type', 15792, 'u32');
f('record_address', 15796, 'text', 128);
f('record_path', 15924, 'text', 256);
f('record_size', 16180, 'u32');
f('record_id', 16184, 'text', 16);
f('record_passwd', 16200, 'text', 16);
f('device folder', 16216, 'text', 32);
f('storage word 0', 16248, 'u32');
f('storage device type', 16252, 'u32');
f('storage status', 16256, 'u32');
f('sd removed', 16260, 'u32');
f('record dir', 16264, 'text', 64);
f('storage text', 16328, 'text', 64);
f('file count', 16392, 'u32');
f('file size', 16396, 'u32');
f('total KiB', 16400, 'u64');
f('free KiB', 16408, 'u64');
f('used KiB', 16416, 'u64');
f('used percent', 16424, 'f32');
f('bad percent', 16428, 'f32');
f('net capacity', 16816, 'u32');
f('recorder status', 16852, 'u32');
f('recorder bad storage', 16856, 'u32');

$section = 'gap 16860';
f('status word 0', 16860, 'u32');    # kept by web
f('status word 1', 16864, 'u32');
f('jpeg push', 16868, 'u32');

$section = 'BonjourSetting';
f('bonjour_enable', 16880, 'u32');
f('bonjour_friendly_name', 16884, 'text', 32);

$section = 'HttpNotifySetting';
f('http_cv_enable', 16916, 'i16');
f('http_cv_server', 16918, 'text', 190);
f('http_cv_domain', 17108, 'text', 190);
f('http_cv_web_page', 17298, 'text', 190);
f('http_cv_port', 17488, 'u32');
f('http_cv_user', 17494, 'text', 94);
f('http_cv_pass', 17588, 'text', 96);

$section = 'PrivacyMaskSetting';
f('masking_enable', 17684, 'u32');
f('masking_count', 17688, 'u32');
f('masking_color_a', 17692, 'u32', undef, 4);
f('masking_color_b', 17696, 'u32', undef, 4);
for my $i (0 .. 7) {
    my $e = 17700 + 144 * $i;
    f("fcb $i id", $e, 'u32', undef, 4);
    f("fcb $i name", $e + 4, 'text', 104, 4);
    f("fcb $i color", $e + 108, 'u32', undef, 4);
    for my $k (0 .. 3) { f("fcb $i rect $k", $e + 112 + 4 * $k, 'i32', undef, 4) }
}
for my $i (0 .. 7) {
    my $e = 17692 + 136 * $i;
    f("zkr $i id", $e, 'u32', undef, 5);
    f("zkr $i name", $e + 4, 'text', 104, 5);
    f("zkr $i color", $e + 108, 'u32', undef, 5);
    for my $k (0 .. 3) { f("zkr $i rect $k", $e + 120 + 4 * $k, 'i32', undef, 5) }
}

$section = 'OsdSetting';
f('device_name', 18852, 'text', 64);
for my $i (0 .. 3) { f('location' . ($i + 1), 18916 + 64 * $i, 'text', 64) }
f('osd_id', 19172, 'u32');
f('osd_title', 19176, 'text', 24);

$section = 'dome';
f('dome state', 19200, 'u32');

# ---------------------------------------------------------------------------
sub value_of {
    my ($o, $type) = @_;
    return (((($o * 7 + 3) & 0x7f) | 0x80)) if $type eq 'u8' || $type eq 'i8';
    return (($o ^ 0x5a5a) & 0xffff) if $type eq 'u16' || $type eq 'i16';
    return ((($o << 16) | (($o ^ 0xbeef) & 0xffff)) & 0xffffffff) if $type =~ /^(u32|i32|ip)$/;
    return (($o << 40) | ($o << 8) | 0x77) if $type eq 'u64';
    return $o + 0.25 if $type eq 'f32';
    die "no value rule for $type";
}
sub bytes_of {
    my ($fd) = @_;
    my (undef, undef, $o, $type, $w) = @$fd;
    return "t$o" . ("\0" x ($w - length("t$o"))) if $type eq 'text';
    return pack($FMT{$type}, value_of($o, $type));
}

my ($pass, $fail) = (0, 0);
sub ok {
    my ($good, $what) = @_;
    if ($good) { $pass++ } else { $fail++; print STDERR "FAIL: $what\n" }
}

# Our own list must be sane before it judges anything.
for my $layout (4, 5) {
    my @cover = (0) x $SIZE;
    for my $fd (grep { $_->[5] == 0 || $_->[5] == $layout } @fields) {
        my ($sec, $name, $o, $type, $w) = @$fd;
        die "$sec $name outside the record\n" if $o + $w > $SIZE;
        for my $i ($o .. $o + $w - 1) { die "$sec $name overlaps at $i\n" if $cover[$i]++ }
    }
}
my %per_section;
$per_section{ $_->[0] }++ for @fields;
# Every section with at least 3 fields (these few have only 1 or 2 at all).
my %small = map { $_ => 1 } qw(HeadSetting UpnpSetting QosSetting BonjourSetting dome);
for my $s (sort keys %per_section) { die "section $s has fewer than 3 fields\n" if $per_section{$s} < 3 && !$small{$s} }

for my $layout (4, 5) {
    my @mine = grep { $_->[5] == 0 || $_->[5] == $layout } @fields;

    # 1. C++ writes, we unpack.
    my $file = "$dir/cpp-image-$layout.bin";
    ok(system($tool, 'write', $file, $layout) == 0, "gs_image_tool write $layout");
    open(my $in, '<:raw', $file) or die "$file: $!\n";
    local $/;
    my $img = <$in>;
    close $in;
    ok(length($img) == $SIZE, "image size " . length($img));
    my @covered = (0) x $SIZE;
    for my $fd (@mine) {
        my ($sec, $name, $o, $type, $w) = @$fd;
        $covered[$_] = 1 for $o .. $o + $w - 1;
        my $raw = substr($img, $o, $w);
        if ($type eq 'text') {
            ok($raw eq bytes_of($fd), "layout $layout: $sec $name at $o: text '" . join('', map { $_ eq "\0" ? '.' : $_ } split //, $raw) . "'");
        } else {
            my $got = unpack($FMT{$type}, $raw);
            ok($got == value_of($o, $type), "layout $layout: $sec $name at $o: got $got want " . value_of($o, $type));
        }
    }
    my $stray = 0;
    for my $i (0 .. $SIZE - 1) {
        next if $covered[$i] || substr($img, $i, 1) eq "\0";
        $stray++;
        print STDERR "byte $i is written but not in our list\n" if $stray <= 5;
    }
    ok($stray == 0, "layout $layout: $stray bytes outside our fields are not zero");

    # 2. We pack, C++ reads through its structs.
    my $packed = "\0" x $SIZE;
    for my $fd (@mine) { substr($packed, $fd->[2], $fd->[4]) = bytes_of($fd) }
    my $pfile = "$dir/perl-image-$layout.bin";
    open(my $out, '>:raw', $pfile) or die "$pfile: $!\n";
    print $out $packed;
    close $out or die "$pfile: $!\n";
    ok(system($tool, 'check', $pfile, $layout) == 0, "gs_image_tool check of the packed image, layout $layout");
}

print "$pass passed, $fail failed\n";
exit($fail ? 1 : 0);
