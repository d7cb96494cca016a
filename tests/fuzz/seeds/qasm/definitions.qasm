OPENQASM 2.0;
include "qelib1.inc";
opaque secret(a) x, y;
gate rot(theta, phi) a { rz(phi) a; ry(theta / 2) a; rz(-phi) a; }
gate ent(theta) a, b {
  cx a, b; rot(2 * theta, pi / 4) b; // nested call
  barrier a, b;
}
qreg a[2]; qreg b[3];
creg m[2]; creg n[3];
h a; cx a[1], b[0];
ent(0.3) a[0], b[2]; cu3(0.1, 0.2, 0.3) b[1], a[1];
c4x a[0], a[1], b[0], b[1], b[2]; rc3x a[0], b[0], b[1], b[2];
measure a -> m; measure b[1] -> n[2];
reset b;
