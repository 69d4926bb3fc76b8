#!/usr/bin/perl
# An independent system manager for wsdevd written with Perl's own System V
# calls: it shares no code with the camera. It lays out the shared global
# setting and the queue messages from their documented layout, runs the real
# daemon, changes settings through the tunnel with curl, and reads what the
# daemon sends on the system queue byte by byte.
#   perl_wsdevd_peer.pl WSDEVD_BINARY
use strict;
use warnings;
use IPC::SysV qw(IPC_CREAT IPC_NOWAIT IPC_RMID S_IRUSR S_IWUSR);
use File::Temp qw(tempdir);
use POSIX qw(:sys_wait_h);
use Time::HiRes qw(usleep time);

my $wsdevd = shift or die "usage: $0 WSDEVD\n";
my $root = tempdir("/tmp/wsdevd-perl-XXXXXX", CLEANUP => 1);
my $base = 0x39000000 + (($$ & 0xfff) << 12);
$ENV{CAMERA_ROOT} = $root;
$ENV{CAMERA_IPC_BASE} = $base;
delete $ENV{CAMERA_FAKE_CLOCK};
delete $ENV{CAMERA_IP};

my ($tests, $failed) = (0, 0);
sub ok { my ($c, $name) = @_; $tests++; $failed++ unless $c; print(($c ? "ok" : "not ok") . " $tests - $name\n"); $c }

# Module addresses and message kinds.
my ($SYSTEM, $READY, $WSDEVD) = (0x100, 0x500, 0x700);
my ($NONE, $PARAM, $DATA) = (0, 1, 2);
# GlobalSetting: 19208 bytes in a 32768-byte segment; NetworkSetting at 4896
# (468 bytes): net_ip +124, net_mask +128, net_gateway +136, net_hostname +284.
my ($GS, $NET, $NETLEN) = (19208, 4896, 468);
my $img = "\0" x $GS;
sub put { my ($off, $fmt, @v) = @_; my $b = pack($fmt, @v); substr($img, $off, length $b) = $b; }
put($NET + 32, "V", 554);                       # rtsp_port
put($NET + 108, "V", 80);                       # http_port
put($NET + 124, "C4", 127, 0, 0, 1);            # net_ip, network order
put($NET + 128, "C4", 255, 0, 0, 0);            # net_mask
put($NET + 284, "Z128", "cam");                 # net_hostname

my @segs;
sub seg { my ($key, $size, $data) = @_;
  my $id = shmget($base + $key, $size, IPC_CREAT | S_IRUSR | S_IWUSR) // die "shmget $key: $!";
  shmwrite($id, $data // ("\0" x $size), 0, $size) or die "shmwrite: $!";
  push @segs, $id; $id }
seg(238, 32768, $img . ("\0" x (32768 - $GS)));
seg(235, 32768); seg(236, 1024); seg(239, 2048);
my $q = msgget($base + 1, IPC_CREAT | 0660) // die "msgget: $!";

mkdir "$root/$_" for qw(mnt mnt/user mnt/user/conf.d var var/run var/log tmp etc);
open(my $u, '>', "$root/mnt/user/conf.d/users") or die; print $u "3:admin:adminpw\n"; close $u;
chmod 0600, "$root/mnt/user/conf.d/users";

# One message: the queue type (a C long), the 20-byte header, and for kinds 1
# and 2 the payload's three words and the data.
sub send_msg { my ($dst, $src, $id, $param) = @_;
  my $m = defined $param ? pack("l! V5 V3", $dst, $dst, $src, $id, 0, $PARAM, $dst, $src, $param)
                         : pack("l! V5", $dst, $dst, $src, $id, 0, $NONE);
  msgsnd($q, $m, 0) or die "msgsnd: $!" }
# Waits up to $ms for a message of type $type; returns the fields or ().
sub recv_msg { my ($type, $ms) = @_;
  my $end = time + $ms / 1000;
  while (time < $end) {
    my $buf;
    if (msgrcv($q, $buf, 65536, $type, IPC_NOWAIT)) {
      my ($mtype, $dst, $src, $id, $len, $kind) = unpack("l! V5", $buf);
      print STDERR "got ", length($buf), " bytes: ", unpack("H*", $buf), "\n" if $ENV{PEER_DEBUG};
      my $hl = length(pack("l!", 0)) + 20;
      my %m = (mtype => $mtype, dst => $dst, src => $src, id => $id, len => $len, kind => $kind, size => length($buf) - $hl);
      if ($kind != $NONE) {
        @m{qw(pdst psrc param)} = unpack("V3", substr($buf, $hl, 12));
        $m{data} = substr($buf, $hl + 12);
      }
      return %m;
    }
    usleep(20000);
  }
  return ();
}

my $soap_port = 30000 + ($$ % 20000);
my $pid = fork() // die "fork: $!";
if ($pid == 0) {
  open(STDOUT, '>', "$root/wsdevd.out"); open(STDERR, '>&', \*STDOUT);
  exec($wsdevd, '--soap-port', $soap_port, '--wsd-port', '0') or die "exec: $!";
}
my $sock = "$root/tmp/sckonvif.0";
for (1 .. 500) { last if -S $sock; usleep(20000); }
ok(-S $sock, "the tunnel's socket is there");

# 600: answered with the ready message to the readiness collector's address.
send_msg($WSDEVD, $SYSTEM, 600);
my %r = recv_msg($READY, 5000);
ok(%r && $r{dst} == $READY && $r{src} == $WSDEVD && $r{kind} == $NONE && $r{size} == 0,
   "600 answered with a bare ready message to 0x500 from 0x700");

sub soap { my ($body) = @_;
  my $xml = '<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
    . 'xmlns:tds="http://www.onvif.org/ver10/device/wsdl" xmlns:tt="http://www.onvif.org/ver10/schema"><s:Header>'
    . '<wsse:Security xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd">'
    . '<wsse:UsernameToken><wsse:Username>admin</wsse:Username><wsse:Password>adminpw</wsse:Password>'
    . '</wsse:UsernameToken></wsse:Security></s:Header><s:Body>' . $body . '</s:Body></s:Envelope>';
  open(my $f, '>', "$root/req.xml") or die; print $f $xml; close $f;
  my $code = `curl -s -o '$root/rsp.xml' -w '%{http_code}' --max-time 20 --unix-socket '$sock' -H 'Content-Type: application/soap+xml' --data-binary \@'$root/req.xml' http://cam/onvif/device_service`;
  return $code;
}

# The gateway: message 609 with the whole network section, the new gateway in network order.
ok(soap('<tds:SetNetworkDefaultGateway><tds:IPv4Address>10.1.2.1</tds:IPv4Address></tds:SetNetworkDefaultGateway>') eq '200',
   "SetNetworkDefaultGateway answered 200");
%r = recv_msg($SYSTEM, 5000);
ok(%r && $r{id} == 609, "609 sent for the gateway");
ok($r{dst} == $SYSTEM && $r{src} == $WSDEVD && $r{mtype} == $SYSTEM, "609 header: 0x700 -> 0x100");
ok($r{kind} == $DATA && $r{len} == $NETLEN && $r{size} == 12 + $NETLEN, "609 carries the 468-byte network section");
ok($r{pdst} == $SYSTEM && $r{psrc} == $WSDEVD, "609 payload head names both ends");
ok(substr($r{data} // '', 136, 4) eq pack("C4", 10, 1, 2, 1), "609: net_gateway 10.1.2.1 in network order at +136");
ok(substr($r{data} // '', 124, 4) eq pack("C4", 127, 0, 0, 1), "609: the rest of the section as the segment holds it");

# The host name: 612, the name at +284.
ok(soap('<tds:SetHostname><tds:Name>perlcam</tds:Name></tds:SetHostname>') eq '200', "SetHostname answered 200");
%r = recv_msg($SYSTEM, 5000);
ok(%r && $r{id} == 612 && $r{kind} == $DATA && $r{len} == $NETLEN, "612 with the network section");
ok(unpack("Z128", substr($r{data} // '', 284, 128)) eq 'perlcam', "612: net_hostname \"perlcam\" at +284");

# A refused request sends nothing.
open(my $f, '>', "$root/req.xml") or die;
print $f '<?xml version="1.0"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
  . 'xmlns:tds="http://www.onvif.org/ver10/device/wsdl"><s:Body><tds:SetHostname><tds:Name>x</tds:Name>'
  . '</tds:SetHostname></s:Body></s:Envelope>';
close $f;
my $code = `curl -s -o /dev/null -w '%{http_code}' --max-time 20 --unix-socket '$sock' --data-binary \@'$root/req.xml' http://cam/onvif/device_service`;
ok($code eq '400', "SetHostname without credentials refused");
%r = recv_msg($SYSTEM, 500);
ok(!%r, "nothing sent for a refused request");

# 601: the daemon leaves with status 0.
send_msg($WSDEVD, $SYSTEM, 601);
my $st = -1;
for (1 .. 500) { if (waitpid($pid, WNOHANG) == $pid) { $st = $?; last; } usleep(20000); }
ok($st == 0, "601: wsdevd exited with status 0");
if ($st == -1) { kill 'KILL', $pid; waitpid($pid, 0); }

msgctl($q, IPC_RMID, 0);
my $pq = msgget($base + 0x700, 0);
msgctl($pq, IPC_RMID, 0) if defined $pq;
shmctl($_, IPC_RMID, 0) for @segs;
print "1..$tests\n";
if ($failed) {
  open(my $o, '<', "$root/wsdevd.out"); local $/; my $t = <$o> // ''; print STDERR substr($t, 0, 3000);
}
exit($failed ? 1 : 0);
