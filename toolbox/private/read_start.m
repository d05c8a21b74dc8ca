function start = read_start(fn, start, p, K)
% READ_START  A previous fit of the same shape to continue from, or [].
%
%   Its Theta may be in either form (a p-by-p-by-K stack or a cell of K
%   sparse layers); nothing else of it is read.
  if isempty(start)
    start = [];
    return;
  end
  if ~isstruct(start) || ~isscalar(start) || ~isfield(start, 'Theta')
    error([fn ':startMismatch'], 'Start must be a fit returned by fused_precision; got a %s.', class(start));
  end
  Theta = start.Theta;
  if ~(isnumeric(Theta) || (iscell(Theta) && all(cellfun(@isnumeric, Theta(:)))))
    error([fn ':startMismatch'], 'Start.Theta must be the stack of a fit; got a %s.', class(Theta));
  end
  [q, L] = theta_size(Theta);
  shaped = iscell(Theta) || ndims(Theta) <= 3 && size(Theta, 2) == q;
  if iscell(Theta)
    shaped = all(cellfun(@(T) isequal(size(T), [q q]), Theta(:)));
  end
  if ~shaped || q ~= p || L ~= K
    error([fn ':startMismatch'], ['Start is a fit of %d variables and %d layers; this problem has ' ...
           '%d and %d. Pass a fit of the same data shape.'], q, L, p, K);
  end
  finite = @(x) isreal(x) && all(isfinite(nonzeros(x)));
  if ~all(cellfun(finite, num2cell_layers(Theta)))
    error([fn ':startMismatch'], ['Start.Theta must be real and finite; pass a fit returned by ' ...
           'fused_precision, unchanged.']);
  end
end

function c = num2cell_layers(Theta)
  if iscell(Theta)
    c = Theta(:).';
  else
    c = {Theta};
  end
end
