-- The frequency assignments of one state (or all) from the licence files in
-- sqlite3: the SQL peer of `korvante-table licences` in
-- bench/compare_licences.sh, following the same rules as licences_join.py
-- (see there).  bench/compare_licences.sh fills in @FIELDS@ (the path of
-- licence_fields.sh), @DATA@ (the folder of the files), @IN_STATE@ (the
-- state filter, or nothing for all states) and @OUT@ (the rows' file).
--
-- Written for speed as a user who knows sqlite3 writes it: only the fields
-- the join reads are imported, keys and numbers as integers and reals, no
-- journal and no syncs, indexes on the join keys made after the import, and
-- one query.  Its mode bits are those of licences_join.py (NFM 1, FM 2,
-- AM 4, SSB 8, P25 16, DMR 32, NXDN 64, DATA 128), summed once each over a
-- row's emissions.
PRAGMA journal_mode = OFF;
PRAGMA synchronous = OFF;
PRAGMA cache_size = -262144;
PRAGMA temp_store = MEMORY;
CREATE TABLE hd (usi INTEGER, callsign TEXT, status TEXT, service TEXT);
CREATE TABLE en (usi INTEGER, type TEXT, name TEXT, first TEXT, last TEXT);
CREATE TABLE lo (usi INTEGER, locnum INTEGER, city TEXT, county TEXT, state TEXT,
  latd INTEGER, latm INTEGER, lats REAL, latdir TEXT,
  lond INTEGER, lonm INTEGER, lons REAL, londir TEXT, status TEXT);
CREATE TABLE fr (usi INTEGER, locnum INTEGER, antenna INTEGER, cls TEXT, freq REAL,
  upper TEXT, status TEXT);
CREATE TABLE em (usi INTEGER, locnum INTEGER, antenna INTEGER, freq REAL, d TEXT, status TEXT);
CREATE TABLE cp (usi INTEGER, cpnum INTEGER, city TEXT, state TEXT, county TEXT, status TEXT);
.separator |
.import "|sh @FIELDS@ HD @DATA@/HD.dat 2,5,6,7" hd
.import "|sh @FIELDS@ EN @DATA@/EN.dat 2,6,8,9,11" en
.import "|sh @FIELDS@ LO @DATA@/LO.dat 2,9,13,14,15,20-27,49" lo
.import "|sh @FIELDS@ FR @DATA@/FR.dat 2,7,8,9,11,12,28" fr
.import "|sh @FIELDS@ EM @DATA@/EM.dat 2,6,7,8,10,14" em
.import "|sh @FIELDS@ CP @DATA@/CP.dat 2,7,9,10,12,13" cp
CREATE INDEX hd_usi ON hd (usi);
CREATE INDEX en_usi ON en (usi);
CREATE INDEX lo_state ON lo (state);
CREATE INDEX fr_key ON fr (usi, locnum);
CREATE INDEX em_key ON em (usi, locnum, antenna, freq);
CREATE INDEX cp_key ON cp (usi, state);
.output @OUT@
WITH
-- Locations of active licences, not terminated, in the state.
loc AS (
  SELECT l.usi, l.locnum, upper(trim(l.state)) AS state, upper(trim(l.city)) AS city,
    upper(trim(l.county)) AS county,
    CASE WHEN trim(l.latd) <> '' THEN (l.latd + l.latm / 60.0 + l.lats / 3600.0)
      * CASE WHEN upper(trim(l.latdir)) = 'S' THEN -1 ELSE 1 END END AS lat,
    CASE WHEN trim(l.lond) <> '' THEN (l.lond + l.lonm / 60.0 + l.lons / 3600.0)
      * CASE WHEN upper(trim(l.londir)) = 'W' THEN -1 ELSE 1 END END AS lon
  FROM lo l JOIN hd h ON h.usi = l.usi
  WHERE upper(trim(h.status)) = 'A' AND trim(l.status) IS NOT 'T' @IN_STATE@
),
-- Licences none of whose locations in a state has a city ...
cityless AS (
  SELECT usi, state FROM loc GROUP BY usi, state HAVING max(city <> '') = 0
),
-- ... and the first of their control points there with a city.
base AS (
  SELECT c.usi, n.state, upper(trim(c.city)) AS city, upper(trim(c.county)) AS county,
    min(c.cpnum)
  FROM cityless n JOIN cp c ON c.usi = n.usi AND upper(trim(c.state)) = n.state
  WHERE trim(c.status) IS NOT 'T' AND trim(c.city) <> ''
  GROUP BY c.usi, n.state
),
place AS (
  SELECT usi, locnum, city, county, lat, lon FROM loc WHERE city <> ''
  UNION ALL
  SELECT l.usi, l.locnum, b.city, b.county, NULL, NULL
  FROM loc l JOIN base b ON b.usi = l.usi AND b.state = l.state WHERE l.city = ''
),
-- One row per licence, place and frequency; lat and lon are those of the
-- row holding min(locnum); standing is the class's place in the order of
-- licences_join.py (the position of the code, or of the code before a
-- trailing C, I or T, in the list; 98 another; 99 blank), the frequency
-- record's row number and the class, of which the least stands.
fr_class AS (
  SELECT rowid AS n, usi, locnum, antenna, freq, upper, status,
    substr(upper(trim(cls)), 1, 4) AS c FROM fr
),
assignment AS (
  SELECT p.usi, p.city, p.county, f.freq, min(p.locnum), p.lat, p.lon,
    min(printf('%02d%012d',
      CASE WHEN f.c = '' THEN 99
        ELSE coalesce(nullif(instr(',FB2,FB8,FB4,FB6,FB7,FB,FX1,FX2,FXO,MO3,MO,',
                                   ',' || f.c || ','), 0),
          CASE WHEN length(f.c) >= 3 AND substr(f.c, -1) IN ('C', 'I', 'T') THEN
            nullif(instr(',FB2,FB8,FB4,FB6,FB7,FB,FX1,FX2,FXO,MO3,MO,',
                         ',' || substr(f.c, 1, length(f.c) - 1) || ','), 0) END, 98) END,
      f.n) || f.c) AS standing,
    sum(DISTINCT CASE
      WHEN e.d IN ('8K10F1E', '8K10F1D', '8K10F1W', '9K80D7W', '9K80D7E') THEN 16
      WHEN e.d IN ('7K60FXE', '7K60FXD', '7K60F7W') THEN 32
      WHEN e.d IN ('4K00F1E', '4K00F1W', '4K00F1D', '8K30F1E') THEN 64
      WHEN substr(e.d, -3) = 'F3E' THEN
        CASE WHEN CAST(replace(replace(replace(substr(e.d, 1, 4), 'H', '.'), 'K', '.'), 'M', '.')
            AS REAL) * CASE WHEN substr(e.d, 1, 4) GLOB '*H*' THEN 0.001
                            WHEN substr(e.d, 1, 4) GLOB '*M*' THEN 1000 ELSE 1 END <= 12.5
          THEN 1 ELSE 2 END
      WHEN substr(e.d, -3) = 'A3E' THEN 4
      WHEN substr(e.d, -3) = 'J3E' THEN 8
      WHEN substr(e.d, -1) = 'D' THEN 128
    END) AS modes
  FROM place p
  JOIN fr_class f ON f.usi = p.usi AND f.locnum = p.locnum
  LEFT JOIN em e ON e.usi = f.usi AND e.locnum = f.locnum AND e.antenna = f.antenna
    AND e.freq = f.freq AND trim(e.status) IS NOT 'T'
  WHERE trim(f.status) IS NOT 'T' AND coalesce(trim(f.upper), '') = ''
  GROUP BY p.usi, p.city, p.county, f.freq
)
SELECT a.freq,
  CASE WHEN trim(e.name) <> '' THEN trim(e.name)
       ELSE trim(trim(e.first) || ' ' || trim(e.last)) END,
  trim(h.service), trim(h.callsign), a.city, a.county,
  substr(CASE WHEN modes & 1 THEN '/NFM' ELSE '' END || CASE WHEN modes & 2 THEN '/FM' ELSE '' END
    || CASE WHEN modes & 4 THEN '/AM' ELSE '' END || CASE WHEN modes & 8 THEN '/SSB' ELSE '' END
    || CASE WHEN modes & 16 THEN '/P25' ELSE '' END
    || CASE WHEN modes & 32 THEN '/DMR' ELSE '' END
    || CASE WHEN modes & 64 THEN '/NXDN' ELSE '' END
    || CASE WHEN modes & 128 THEN '/DATA' ELSE '' END, 2, 7),
  a.lat, a.lon, substr(a.standing, 15)
FROM assignment a JOIN hd h ON h.usi = a.usi
LEFT JOIN en e ON e.usi = a.usi AND upper(trim(e.type)) = 'L'
ORDER BY a.county, a.city, a.freq;
