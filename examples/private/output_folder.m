function outDir = output_folder(caller, outDir)
% OUTPUT_FOLDER  The folder a demo writes its figures into.
%   OUTDIR = OUTPUT_FOLDER(CALLER, OUTDIR): with OUTDIR empty or missing,
%   fullfile(tempdir, CALLER), created if needed, so that a bare call never
%   litters the folder it was made from. A demo never writes into the
%   repository's root: that OUTDIR raises CALLER:outDir, as does a folder
%   that does not exist.
  if nargin < 2 || isempty(outDir)
    outDir = fullfile(tempdir, caller);
    if exist(outDir, 'dir') ~= 7
      mkdir(outDir);
    end
    return;
  end
  if ~ischar(outDir) || size(outDir, 1) ~= 1
    error([caller ':outDir'], ['OUTDIR must be a folder name (text), e.g. ''build''; ', ...
           'pass [] for a folder under tempdir.']);
  end
  if exist(outDir, 'dir') ~= 7
    error([caller ':outDir'], 'the folder %s does not exist; create it or pass another one.', outDir);
  end
  root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
  if same_folder(outDir, root)
    error([caller ':outDir'], ['%s is the repository root, where the demo writes nothing; ', ...
           'pass a folder of your own, e.g. ''build'', or [] for one under tempdir.'], outDir);
  end
end

function yes = same_folder(a, b)
  % Both resolved to absolute names without changing folder, which would
  % disturb relative entries of the path.
  yes = strcmp(resolved(a), resolved(b));
end

function name = resolved(folder)
  if exist('OCTAVE_VERSION', 'builtin')
    name = canonicalize_file_name(folder);
  else
    info = what(folder);
    name = info(1).path;
  end
end
