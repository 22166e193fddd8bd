; Script-Fu for GIMP's batch mode: makes the editor fixtures from capture.psd.
; Run by make_editor_files.sh; every case paints red (255 0 0) where it paints.

(define (psd-load path)
  (car (file-psd-load RUN-NONINTERACTIVE path path)))

(define (psd-save image path)
  (let ((drawable (car (gimp-image-get-layer-by-name image "Reference"))))
    (file-psd-save RUN-NONINTERACTIVE image
                   (if (= drawable -1) (car (gimp-image-get-active-drawable image)) drawable)
                   path path 1 0)))

(define (paint-rect image layer x y w h)
  (gimp-context-set-foreground '(255 0 0))
  (gimp-image-select-rectangle image CHANNEL-OP-REPLACE x y w h)
  (gimp-drawable-edit-fill layer FILL-FOREGROUND)
  (gimp-selection-none image))

(define (make-editor-files in out)
  ; Opened and saved unchanged.
  (let ((image (psd-load in)))
    (psd-save image (string-append out "/gimp-unchanged.psd")))
  ; A red 8 x 6 rectangle at (10, 10) on Paint.
  (let* ((image (psd-load in))
         (paint (car (gimp-image-get-layer-by-name image "Paint"))))
    (paint-rect image paint 10 10 8 6)
    (psd-save image (string-append out "/gimp-painted.psd")))
  ; The same, with Paint moved below Reference.
  (let* ((image (psd-load in))
         (paint (car (gimp-image-get-layer-by-name image "Paint"))))
    (paint-rect image paint 10 10 8 6)
    (gimp-image-lower-item image paint)
    (psd-save image (string-append out "/gimp-paint-below.psd")))
  ; Paint renamed "Touch-up" and put in a group above Reference, painted at (20, 30) 5 x 4.
  (let* ((image (psd-load in))
         (paint (car (gimp-image-get-layer-by-name image "Paint")))
         (group (car (gimp-layer-group-new image))))
    (gimp-item-set-name group "Edits")
    (gimp-image-insert-layer image group 0 0)
    (gimp-image-reorder-item image paint group 0)
    (gimp-item-set-name paint "Touch-up")
    (paint-rect image paint 20 30 5 4)
    (psd-save image (string-append out "/gimp-renamed-in-group.psd")))
  ; Paint replaced by a red 20 x 20 layer at (55, -4) inside a group: partly outside the canvas.
  (let* ((image (psd-load in))
         (paint (car (gimp-image-get-layer-by-name image "Paint")))
         (group (car (gimp-layer-group-new image)))
         (layer (car (gimp-layer-new image 20 20 RGBA-IMAGE "Paint" 100 LAYER-MODE-NORMAL))))
    (gimp-image-remove-layer image paint)
    (gimp-item-set-name group "Edits")
    (gimp-image-insert-layer image group 0 0)
    (gimp-image-insert-layer image layer group 0)
    (gimp-layer-set-offsets layer 55 -4)
    (gimp-context-set-foreground '(255 0 0))
    (gimp-drawable-fill layer FILL-FOREGROUND)
    (psd-save image (string-append out "/gimp-group-outside.psd")))
  ; Painted, then flattened to one layer.
  (let* ((image (psd-load in))
         (paint (car (gimp-image-get-layer-by-name image "Paint"))))
    (paint-rect image paint 10 10 8 6)
    (gimp-image-flatten image)
    (psd-save image (string-append out "/gimp-flattened.psd"))))
