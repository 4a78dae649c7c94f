 $CONTRL RUNTYP=OPTIMIZE $END
 TOTAL NUMBER OF ATOMS                        =    2
 NSERCH=   0  ENERGY=     -75.5000000
 NSERCH=   0
 COORDINATES OF ALL ATOMS ARE (BOHR)
   ATOM   CHARGE       X              Y              Z
 ------------------------------------------------------------
 O           8.0   0.0000000000   0.0000000000   0.2000000000
 H           1.0   0.0000000000   1.4000000000  -0.9000000000
1NSERCH=   1  ENERGY=     -75.6000000
 NSERCH=   1
 COORDINATES OF ALL ATOMS ARE (ANGS)
   ATOM   CHARGE       X              Y              Z
 ------------------------------------------------------------
 O           8.0   0.0000000000   0.0000000000   0.1000000000
 H           1.0   0.0000000000   0.7500000000  -0.4700000000
