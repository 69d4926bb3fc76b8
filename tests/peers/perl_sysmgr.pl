#!/usr/bin/perl
# An independent system manager written with Perl's own System V calls: it
# shares no code with the camera. It lays out the shared global setting and
# the queue messages from their documented layout, drives the real streamer
# binary, and checks what comes back byte by byte.
#   perl_sysmgr.pl STREAMER_BINARY
use strict;
use warnings;
use IPC::SysV qw(IPC_PRIVATE IPC_CREAT IPC_NOWAIT IPC_RMID S_IRUSR S_IWUSR);
use File::Temp qw(tempdir);
use POSIX qw(:sys_wait_h);

my $streamer = shift or die "usage: $0 STREAMER\n";
my $root = tempdir("/tmp/camera-perl-XXXXXX", CLEANUP => 1);
my $base = 0x30000000 + (($$ & 0xffff) << 8);
$ENV{CAMERA_ROOT} = $root;
$ENV{CAMERA_IPC_BASE} = $base;
delete $ENV{CAMERA_FAKE_CLOCK};

my ($tests, $failed) = (0, 0);
sub ok { my ($c, $name) = @_; $tests++; $failed++ unless $c; print(($c ? "ok" : "not ok") . " $tests - $name\n"); }

# The record: 19208 bytes in a 32768-byte segment.
my $GS = 19208;
my $img = "\0" x $GS;
sub put { my ($off, $fmt, @v) = @_; my $b = pack($fmt, @v); substr($img, $off, length $b) = $b; }
for my $s (0 .. 3) {                         # StreamRecord n at 340 + n*1128: index, en, width, height
  put(340 + $s * 1128, "V4", $s, $s < 2 ? 1 : 0, 1920, 1080);
  for my $r (0 .. 3) { put(11344 + $s * 548 + 4 + $r * 136, "v", 0xfe); }  # free regions
}
put(4896 + 32, "V", 554);                    # NetworkSetting rtsp_port
put(15752, "C", 0);                          # RecordSetting record_enable
put(15752 + 8, "V", 3);                      # storage state
put(15752 + 1100, "V2", 0x11111111, 0x22222222);  # recorder status words: cleared at start
put(18852, "Z64", "Camera");                 # OsdSetting device_name

my @segs;
sub seg { my ($key, $size, $data) = @_;
  my $id = shmget($base + $key, $size, IPC_CREAT | S_IRUSR | S_IWUSR) // die "shmget $key: $!";
  shmwrite($id, $data // ("\0" x $size), 0, $size) or die "shmwrite: $!";
  push @segs, $id; return $id; }
my $set = seg(238, 32768, $img . ("\0" x (32768 - $GS)));
seg(236, 1024); seg(235, 32768); seg(239, 2048);
my $sysq = msgget($base + 1, IPC_CREAT | 0660) // die "msgget: $!";
my $privq = msgget($base + 0x200, IPC_CREAT | 0660) // die "msgget: $!";

# One message: mtype = destination, header V5 (dst, src, id, length, kind),
# then for kind 1/2 the payload head V3 (dst, src, param) and the data.
sub send_msg { my ($id, $kind, $param, $data) = @_; $data //= "";
  my $body = pack("V5", 0x200, 0x100, $id, length $data, $kind);
  $body .= pack("V3", 0x200, 0x100, $param) . $data if $kind;
  msgsnd($sysq, pack("l!", 0x200) . $body, IPC_NOWAIT) or die "msgsnd: $!"; }
sub recv_msg { my $deadline = time + 20; my $buf;
  while (time < $deadline) {
    if (msgrcv($sysq, $buf, 65536, 0x100, IPC_NOWAIT)) {
      my $type = unpack("l!", $buf); my $body = substr($buf, length pack("l!", 0));
      my ($dst, $src, $id, $len, $kind) = unpack("V5", $body);
      my ($pdst, $psrc, $param, $data) = (0, 0, 0, "");
      ($pdst, $psrc, $param) = unpack("V3", substr($body, 20)) if $kind;
      $data = substr($body, 32, $len) if $kind == 2;
      return { type => $type, dst => $dst, src => $src, id => $id, len => $len, kind => $kind,
               pdst => $pdst, psrc => $psrc, param => $param, data => $data, size => length $body };
    }
    select(undef, undef, undef, 0.005);
  }
  return undef; }
sub wait_id { my $want = shift; while (my $m = recv_msg()) { return $m if $m->{id} == $want; } return undef; }

my $pid = fork();
if (!$pid) { open(STDOUT, ">", "$root/streamer.log"); open(STDERR, ">&STDOUT"); exec($streamer) or exit 127; }

my $m = wait_id(122);
ok($m, "the record section is announced");
if ($m) {
  ok($m->{type} == 0x100 && $m->{dst} == 0x100 && $m->{src} == 0x200, "message type and addresses");
  ok($m->{kind} == 2 && $m->{len} == 1108 && $m->{size} == 20 + 12 + 1108, "kind 2 with 1108 data bytes");
  ok($m->{pdst} == 0x100 && $m->{psrc} == 0x200 && $m->{param} == 0, "payload head");
  my $want = substr($img, 15752, 1108);
  substr($want, 1100, 8) = "\0" x 8;
  ok($m->{data} eq $want, "the data is the record section with its status words cleared");
}

send_msg(200, 0, 0);
$m = wait_id(1);
ok($m && $m->{src} == 0x200 && $m->{kind} == 0 && $m->{size} == 20, "probe 200 is answered with a header-only ready message");

# A live-view section: stored and forwarded as 310 with the same 68 bytes.
my $lv = join("", map { chr(($_ * 13 + 1) & 0xff) } 0 .. 67);
send_msg(210, 2, 0, $lv);
my $trace = "$root/tmp/streamer_trace_0x201.log";
my $line = "";
for (1 .. 2000) {
  if (open(my $fh, "<", $trace)) { ($line) = grep { /^id=310 / } <$fh>; close $fh; }
  last if $line; select(undef, undef, undef, 0.005);
}
chomp($line //= "");
ok($line eq "id=310 kind=2 length=68 param=0 data=" . unpack("H*", $lv), "id 210 reaches the codec thread as 310 with the section");

# The PTZ thread's report 383 writes the streamer's network section back.
my $scribble = "\x77" x 468;
shmwrite($set, $scribble, 4896, 468) or die;
msgsnd($privq, pack("l! V5 V3", 0x200, 0x200, 0x202, 383, 0, 1, 0x200, 0x202, 9), IPC_NOWAIT) or die "msgsnd: $!";
$m = wait_id(19);
my $back = ""; shmread($set, $back, 4896, 468);
ok($m && $m->{param} == 9 && $m->{len} == 468 && $m->{data} eq substr($img, 4896, 468), "report 383 is relayed as 19 with the network section");
ok($back eq substr($img, 4896, 468), "the shared network section is written back");

send_msg(208, 0, 0);
$m = wait_id(202);
ok($m && $m->{kind} == 0, "stop 208 ends with notice 202");
my $waited = 0;
while (waitpid($pid, WNOHANG) == 0 && $waited++ < 3000) { select(undef, undef, undef, 0.01); }
ok($? == 0, "the streamer exits with 0");
ok(!-e "$root/var/run/streamer.pid", "the pid file is removed");

kill 'KILL', $pid if $waited >= 3000;
shmctl($_, IPC_RMID, 0) for @segs;
msgctl($_, IPC_RMID, 0) for ($sysq, $privq);
print "1..$tests\n";
if ($failed) { system("cat", "$root/streamer.log"); }
exit($failed ? 1 : 0);
