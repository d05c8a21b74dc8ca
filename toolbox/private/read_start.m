function start = read_start(fn, start, p, K)
% READ_START  A previous fit of the same shape to continue from, or [].
%
%   START = READ_START(FN, START, p, K): START is a fit (a scalar struct
%   with the field Theta, a p-by-p-by-K stack or a 1-by-K cell of p-by-p
%   sparse layers, real and finite) or empty. Nothing else of it is read.
%   Anything else raises FN:startMismatch saying what it holds.
  if isempty(start) && (isnumeric(start) || iscell(start) || ischar(start))
    start = [];
    return;
  end
  start = check_value([fn ':startMismatch'], 'Start', start, 'fields', {'Theta'}, ...
                      'a fit returned by fused_precision (a struct with the field Theta)');
  Theta = start.Theta;
  shaped = false;
  if isnumeric(Theta) && ~isempty(Theta)
    [q, L] = theta_size(Theta);
    shaped = ndims(Theta) <= 3 && size(Theta, 2) == q;
  elseif iscell(Theta) && ~isempty(Theta) && all(cellfun(@isnumeric, Theta(:)))
    [q, L] = theta_size(Theta);
    shaped = all(cellfun(@(T) isequal(size(T), [q q]), Theta(:)));
  end
  if ~shaped
    error([fn ':startMismatch'], ['Start.Theta must be the %d-by-%d-by-%d stack (or 1-by-%d cell of ' ...
           '%d-by-%d layers) of a fit of these data; got %s.'], p, p, K, K, p, p, describe(Theta));
  end
  if q ~= p || L ~= K
    error([fn ':startMismatch'], ['Start is a fit of %d variables and %d layers; this problem has ' ...
           '%d and %d. Pass a fit of the same data shape.'], q, L, p, K);
  end
  finite = @(x) isreal(x) && all(isfinite(nonzeros(x)));
  if ~all(cellfun(finite, layers_of(Theta)))
    error([fn ':startMismatch'], ['Start.Theta must be real and finite; pass a fit returned by ' ...
           'fused_precision, unchanged.']);
  end
end

function c = layers_of(Theta)
  if iscell(Theta)
    c = Theta(:).';
  else
    c = {Theta};
  end
end
