function print_unless(quiet, varargin)
% PRINT_UNLESS  fprintf(varargin{:}) unless QUIET is true.
  if ~quiet
    fprintf(varargin{:});
  end
end
