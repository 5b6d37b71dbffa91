# Draws qrpicture's icon and writes it as a Windows .ico file:
#   tclsh8.6 make_icon.tcl OUT.ico
# The icon is what the program makes: a QR-like symbol whose light modules let a picture (a warm
# gradient on a rounded tile) show through. Each size has a symbol of its own, at whole pixels
# a module, so that none is blurred by scaling: 13 modules at 16 px, 11 at 24, 15 at 32 (these
# like a Micro QR symbol, one finder pattern), 21 at 48 and 256 (like version 1, three), with a
# margin of the picture around. The 256 px image is stored as PNG, the others as 32-bit
# bitmaps, as Windows expects.

# Symbol sizes and pixels a module, by icon size.
set layouts {16 {13 1} 24 {11 2} 32 {15 2} 48 {21 2} 256 {21 10}}

# Whether module (x, y) of an n x n symbol is dark: finder patterns, timing patterns and, for
# the data, a fixed pseudo-random choice.
proc dark {n x y} {
    set finders [expr {$n >= 21 ? {{0 0} {1 0} {0 1}} : {{0 0}}}]
    foreach corner $finders {
        lassign $corner right bottom
        set fx [expr {$right ? $x - ($n - 7) : $x}]
        set fy [expr {$bottom ? $y - ($n - 7) : $y}]
        if {$fx >= -1 && $fx <= 7 && $fy >= -1 && $fy <= 7} {
            if {$fx < 0 || $fy < 0 || $fx > 6 || $fy > 6} { return 0 }
            set ring [expr {min($fx, $fy, 6 - $fx, 6 - $fy)}]
            return [expr {$ring != 1}]
        }
    }
    set timing [expr {$n >= 21 ? 6 : 0}]
    if {$y == $timing} { return [expr {$x % 2 == 0}] }
    if {$x == $timing} { return [expr {$y % 2 == 0}] }
    set h [expr {($x * 73856093 ^ $y * 19349663 ^ $n * 83492791) & 0xFFFFFF}]
    set h [expr {($h * 1103515245 + 12345) & 0x7FFFFFFF}]
    return [expr {($h >> 16) % 100 < 48}]
}

# The picture behind the symbol at (u, v) in 0..1: a sunset from gold to rose to violet.
proc picture {u v} {
    set t [expr {($u + 2 * $v) / 3.0}]
    set stops {{0.0 255 196 84} {0.5 240 98 112} {1.0 112 72 178}}
    for {set i 0} {$i < 2} {incr i} {
        lassign [lindex $stops $i] t0 r0 g0 b0
        lassign [lindex $stops [expr {$i + 1}]] t1 r1 g1 b1
        if {$t <= $t1} break
    }
    set f [expr {max(0.0, min(1.0, ($t - $t0) / ($t1 - $t0)))}]
    return [list [expr {$r0 + ($r1 - $r0) * $f}] [expr {$g0 + ($g1 - $g0) * $f}] \
                 [expr {$b0 + ($b1 - $b0) * $f}]]
}

# How much of pixel (x, y) a size x size tile with corners of radius r covers, 0..1.
proc coverage {x y size r} {
    set cx [expr {min(max($x + 0.5, $r), $size - $r)}]
    set cy [expr {min(max($y + 0.5, $r), $size - $r)}]
    set d [expr {hypot($x + 0.5 - $cx, $y + 0.5 - $cy)}]
    return [expr {max(0.0, min(1.0, $r - $d + 0.5))}]
}

# The icon at one size: a list of rows, each a list of {r g b a}, top row first.
proc draw {size} {
    global layouts
    lassign [dict get $layouts $size] n module
    set offset [expr {($size - $n * $module) / 2}]
    set radius [expr {$size / 8.0}]
    set rows {}
    for {set y 0} {$y < $size} {incr y} {
        set row {}
        for {set x 0} {$x < $size} {incr x} {
            lassign [picture [expr {$x / double($size)}] [expr {$y / double($size)}]] r g b
            set mx [expr {($x - $offset) / $module}]
            set my [expr {($y - $offset) / $module}]
            if {$x >= $offset && $y >= $offset && $mx < $n && $my < $n} {
                if {[dark $n $mx $my]} {
                    # Dark modules take the picture's hue, darkened far below the threshold.
                    set r [expr {$r * 0.18 + 8}]; set g [expr {$g * 0.18 + 12}]
                    set b [expr {$b * 0.18 + 30}]
                } else {
                    # Light ones lighten it, keeping its hue.
                    set r [expr {$r + (255 - $r) * 0.55}]; set g [expr {$g + (255 - $g) * 0.55}]
                    set b [expr {$b + (255 - $b) * 0.55}]
                }
            }
            set a [expr {round(255 * [coverage $x $y $size $radius])}]
            lappend row [list [expr {round($r)}] [expr {round($g)}] [expr {round($b)}] $a]
        }
        lappend rows $row
    }
    return $rows
}

proc png_chunk {type data} {
    set crc [zlib crc32 $type$data]
    return [binary format I [string length $data]]$type$data[binary format I $crc]
}

proc png {rows} {
    set size [llength $rows]
    set raw ""
    foreach row $rows {
        append raw \x00
        foreach pixel $row { append raw [binary format cccc {*}$pixel] }
    }
    set header [binary format IIccccc $size $size 8 6 0 0 0]
    return "\x89PNG\r\n\x1a\n[png_chunk IHDR $header][png_chunk IDAT [zlib compress $raw 9]][png_chunk IEND {}]"
}

# A 32-bit bitmap with its AND mask (set where the icon is wholly transparent), rows bottom up.
proc bitmap {rows} {
    set size [llength $rows]
    set mask_row_bytes [expr {(($size + 31) / 32) * 4}]
    set pixels ""
    set mask ""
    foreach row [lreverse $rows] {
        set bits ""
        foreach pixel $row {
            lassign $pixel r g b a
            append pixels [binary format cccc $b $g $r $a]
            append bits [expr {$a == 0 ? 1 : 0}]
        }
        append bits [string repeat 0 [expr {$mask_row_bytes * 8 - $size}]]
        append mask [binary format B* $bits]
    }
    set header [binary format iiissiiiiii 40 $size [expr {2 * $size}] 1 32 0 \
                    [string length $pixels$mask] 0 0 0 0]
    return $header$pixels$mask
}

set images {}
foreach size [dict keys $layouts] {
    set rows [draw $size]
    lappend images $size [expr {$size >= 256 ? [png $rows] : [bitmap $rows]}]
}
set count [expr {[llength $images] / 2}]
set directory [binary format sss 0 1 $count]
set data ""
set offset [expr {6 + 16 * $count}]
foreach {size image} $images {
    set side [expr {$size >= 256 ? 0 : $size}]
    append directory [binary format ccccssii $side $side 0 0 1 32 [string length $image] $offset]
    append data $image
    incr offset [string length $image]
}
set out [open [lindex $argv 0] wb]
puts -nonewline $out $directory$data
close $out
